/*
 * Tests the JSON readers and writers of the gateway and registry data types. Reading matches keys
 * exactly. An absent key keeps the constructor default, while a key of the wrong type gives an
 * empty value or null. List slots that are not objects stay as null items. Numbers must be whole
 * and fit 32 bits or they read as 0. Too-deep nesting, a too-large number or input longer than the
 * bound gives no object, and a bad date throws. For writing, setters take ownership, HasValue
 * flags decide which members appear, null pointers become "null" and dates are written in UTC.
 */
#include "telemetry/ostreljson.h"
#include "telemetry_fixture.h"
#include "util/jsonread.h"
#include "util/settings.h"

namespace tessaro::test {
namespace {

using namespace tessaro::ostrel;

TEST(OstrelJsonTest, ReadsByExactKeysAndKeepsConstructorDefaultsForAbsentOnes)
{
    // "hash" differs only in case and is ignored. "Hash" holds a number, not a string, so Hash
    // stays empty.
    auto info = TJsonConverter::TGatewayRegisterInfoFromJson(QStringLiteral(R"({"Hash":5,"hash":"x"})"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Hash, QString()); // not a string
    // The absent Types and ServiceRootCertificates keep their constructor defaults, which are
    // non-null objects.
    ASSERT_NE(info->Types(), nullptr);
    EXPECT_EQ(info->Types()->SupportLogger(), nullptr);
    ASSERT_NE(info->ServiceRootCertificates(), nullptr);
    EXPECT_EQ(info->ServiceRootCertificates()->Count(), 0);

    // A present key that is not an object replaces the default with nothing.
    info = TJsonConverter::TGatewayRegisterInfoFromJson(QStringLiteral(R"({"Types":[],"ServiceRootCertificates":{}})"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Types(), nullptr);
    EXPECT_EQ(info->ServiceRootCertificates(), nullptr);

    // A top level that is not an object, a text cut short and an object where a list is expected
    // all give nullptr.
    EXPECT_EQ(TJsonConverter::TGatewayRegisterInfoFromJson(QStringLiteral("[1]")), nullptr);
    EXPECT_EQ(TJsonConverter::TGatewayRegisterInfoFromJson(QStringLiteral("{")), nullptr);
    EXPECT_EQ(TJsonConverter::TGatewayEndpointInfoListFromJson(QStringLiteral("{}")), nullptr);
}

TEST(OstrelJsonTest, ListsKeepEmptySlotsAndNumbersMustBeIntegral)
{
    // Three slots: one object, one string and one null. Count stays 3, and the two slots that are
    // not objects become null items.
    const auto list = TJsonConverter::TGatewayServiceRootCertificateInfoListFromJson(
        QStringLiteral(R"([{"Certificate":"c","Type":"t"},"x",null])"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->Count(), 3);
    EXPECT_EQ(list->Items(0)->Type, QStringLiteral("t"));
    EXPECT_EQ(list->Items(1), nullptr);
    EXPECT_EQ(list->Items(2), nullptr);

    const auto error = TJsonConverter::TWorkflowExceptionDataFromJson(
        QStringLiteral(R"({"Message":"m","Code":7.5,"Severity":-3,"Data":{"any":[1]}})"));
    ASSERT_NE(error, nullptr);
    // 7.5 is not whole, so Code reads as 0 rather than being cut to 7. A whole negative Severity
    // is kept as it is.
    EXPECT_EQ(error->Code, 0);
    EXPECT_EQ(error->Severity, -3);
    EXPECT_NE(error->Data(), nullptr);
}

TEST(OstrelJsonTest, HostileAnswersAreBounded)
{
    // Unlike the logger client, which keeps what came before the depth limit, this reader gives no
    // object at all.
    const QString deep = QString(31000, u'[') + QString(31000, u']');
    EXPECT_EQ(TJsonConverter::TGatewayRegisterInfoFromJson(QStringLiteral(R"({"Hash":"h","Types":)") + deep + u'}'),
              nullptr);
    // 1e400 is beyond the range of a double, which fails the whole conversion.
    EXPECT_EQ(TJsonConverter::TGatewayRegisterInfoFromJson(QStringLiteral(R"({"Hash":1e400})")), nullptr);

    // Numbers outside 32 bits read as a member of the wrong type does, never truncated.
    const auto error = TJsonConverter::TWorkflowExceptionDataFromJson(
        QStringLiteral(R"({"Code":4294967303,"Severity":-2147483649})"));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->Code, 0);
    EXPECT_EQ(error->Severity, 0);

    const QString answer = QStringLiteral(R"({"Hash":"h"})");
    // The answer is 12 characters long. A bound of 11 rejects it and a bound of 12 accepts it, so
    // input exactly at the bound is allowed.
    EXPECT_EQ(TJsonConverter::TGatewayRegisterInfoFromJson(answer, TInputBound(answer.size() - 1)), nullptr);
    EXPECT_NE(TJsonConverter::TGatewayRegisterInfoFromJson(answer, TInputBound(answer.size())), nullptr);
}

TEST(OstrelJsonTest, AFailedConversionGivesNoObject)
{
    // A date that cannot be parsed throws EConvertError instead of returning nullptr.
    EXPECT_THROW(TJsonConverter::TPingResultInfoFromJson(QStringLiteral(R"({"CreateDate":"soon"})")), EConvertError);
}

TEST(OstrelJsonTest, SettersReplaceAndDestroyButKeepTheSameObject)
{
    TGatewayRegisterTypeEndpointsInfo entry;
    TGatewayRegisterTypeEndpointsInfoVersions *versions = entry.Versions();
    ASSERT_NE(versions, nullptr);
    // The setter gets the pointer it already owns. It must keep that object alive rather than
    // destroy it, which the following use of versions checks.
    entry.SetVersions(std::unique_ptr<TGatewayRegisterTypeEndpointsInfoVersions>(versions)); // the same object
    EXPECT_EQ(entry.Versions(), versions);
    versions->SetV1(std::make_unique<TGatewayEndpointInfoList>());
    EXPECT_NE(entry.Versions()->V1(), nullptr); // still alive and usable
    // Setting nullptr destroys the owned object and leaves the getter returning null.
    entry.SetVersions(nullptr);
    EXPECT_EQ(entry.Versions(), nullptr);
}

TEST(OstrelJsonTest, DescriptionFlagsFollowTheSettersAndDecideWhatIsWritten)
{
    // The +03 local zone shows that a date read with "Z" is written back unchanged in UTC.
    const TTimeZone zone("<+03>-3");
    const auto read = TJsonConverter::TMetaServerDescriptionFromJson(
        QStringLiteral(R"({"ProductVersion":"2","DateTime":"2026-01-02T03:04:05.006Z","Unknown":1})"));
    ASSERT_NE(read, nullptr);
    // Flags are set only for keys present in the text. The unknown key is read past and not
    // written back.
    EXPECT_TRUE(read->ProductVersionHasValue);
    EXPECT_TRUE(read->DateTimeHasValue);
    EXPECT_FALSE(read->ProductIdHasValue);
    EXPECT_FALSE(read->InstallationIdHasValue);
    EXPECT_EQ(TJsonConverter::TMetaServerDescriptionToJson(read.get()),
              QStringLiteral(R"({"ProductVersion":"2","DateTime":"2026-01-02T03:04:05.006Z"})"));

    TMetaServerDescription written;
    EXPECT_EQ(TJsonConverter::TMetaServerDescriptionToJson(&written), QStringLiteral("{}"));
    // A setter raises the flag even for an empty string, so InstallationName is written as "".
    written.SetInstallationName(QString());
    written.SetProperties(std::make_unique<TMetaServerDescriptionProperties>());
    EXPECT_EQ(TJsonConverter::TMetaServerDescriptionToJson(&written),
              QStringLiteral(R"({"InstallationName":"","Properties":{}})"));
    // Clearing the flag alone drops the member from the output, though its value is still held.
    written.InstallationNameHasValue = false;
    EXPECT_EQ(TJsonConverter::TMetaServerDescriptionToJson(&written), QStringLiteral(R"({"Properties":{}})"));
}

TEST(OstrelJsonTest, WritingGivesNullForNothingAndUtcDates)
{
    // In the -05 zone, 22:00 local is written five hours later in UTC, across the day and year
    // boundary.
    const TTimeZone zone("<-05>5");
    EXPECT_EQ(TJsonConverter::TGatewayRegisterInfoToJson(nullptr), QStringLiteral("null"));
    TGatewayRegisterInfo info;
    info.Hash = QStringLiteral("h/1");
    info.CreateDate = DateTimeFromQDateTime(QDateTime(QDate(2026, 12, 31), QTime(22, 0)));
    // Types set to null is left out entirely. A null item added to the list is written as null
    // inside it.
    info.SetTypes(nullptr);
    info.ServiceRootCertificates()->Add(nullptr);
    EXPECT_EQ(
        TJsonConverter::TGatewayRegisterInfoToJson(&info),
        QStringLiteral(R"({"Hash":"h\/1","CreateDate":"2027-01-01T03:00:00.000Z","ServiceRootCertificates":[null]})"));
}

} // namespace
} // namespace tessaro::test
