// The support logger's answers: a successful answer read into its records (tolerantly, keeping
// what was read before the parser stopped) and the bodies of the 400 and 409 errors.
#include "fuzzsupport.h"
#include "telemetry/loggerclient.h"

using namespace tessaro;
using namespace tessaro::logger;
using tessaro::fuzz::Check;

namespace {

// Dates are left out: one outside the four-digit years reads back as date 0 by design.
TJson WithoutDates(TJson j)
{
    for (const char *key : {"DateTime", "CreateDate"})
        j.erase(key);
    return j;
}

template<class R> void CheckReadsBack(const R &record)
{
    const TJson written = ToJson(record);
    R again;
    FromJson(written, again);
    Check(WithoutDates(ToJson(again)) == WithoutDates(written), "a record reads back from its own JSON");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const TJsonClient client(QStringLiteral("http://127.0.0.1:9"));
    TJsonResponse response;
    response.Status = 200;
    response.Method = "GET";
    response.Url = client.BaseUrl();
    response.Content = QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));

    TMetaServerDescription description;
    client.ReadResult(response, description);
    CheckReadsBack(description);
    TPingResultInfo ping;
    client.ReadResult(response, ping);
    CheckReadsBack(ping);

    response.Status = 409;
    const EWorkflowExceptionData conflict(QStringLiteral("409"), response, client.MaxAnswerBytes);
    CheckReadsBack(conflict.Error);
    response.Status = 400;
    const ETextResponse badRequest(QStringLiteral("400"), response);
    Check(badRequest.Error.size() <= response.Content.size(), "the 400 text comes from the body");
    return 0;
}
