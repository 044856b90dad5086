#pragma once

#include "device/mirvalt.h"

#include <QStringList>
#include <deque>
#include <functional>
#include <map>

namespace tessaro::test {

// The scripted driver backend of the tests that need a device to answer exactly as told (a code
// the virtual register cannot be made to give, or every call counted): every call is recorded by
// name, codes can be queued per method (consumed first), and a handler per method may answer with
// output properties. Methods without either go to Fallback, else answer 0 and change nothing.
class TScriptedBackend : public IMirvaltBackend
{
public:
    using THandler = std::function<int(TMirvaltProperties &)>;

    QStringList Calls;
    std::map<TMirvaltMethod, std::deque<int>> Codes;
    std::map<TMirvaltMethod, THandler> Handlers;
    std::function<int(TMirvaltMethod method, TMirvaltProperties &)> Fallback;
    // The description a code gets; none: "Ошибок нет" for 0, "Ошибка" for the rest.
    std::function<QString(int code)> Describe;

    void On(TMirvaltMethod method, THandler handler) { Handlers[method] = std::move(handler); }
    void Queue(TMirvaltMethod method, std::initializer_list<int> codes)
    {
        auto &queue = Codes[method];
        queue.insert(queue.end(), codes);
    }
    int CallCount(const QString &method) const { return int(Calls.count(method)); }

    int Call(TMirvaltMethod method, TMirvaltProperties &props) override
    {
        Calls << MirvaltMethodText(method);
        int code = 0;
        if (auto queued = Codes.find(method); queued != Codes.end() && !queued->second.empty()) {
            code = queued->second.front();
            queued->second.pop_front();
        } else if (auto handler = Handlers.find(method); handler != Handlers.end()) {
            code = handler->second(props);
        } else if (Fallback) {
            code = Fallback(method, props);
        }
        return Answer(props, code);
    }
    int UpdateFirmwareStatus(TMirvaltProperties &props) override
    {
        Calls << QStringLiteral("UpdateFirmwareStatus");
        return Answer(props, 0);
    }
    QString UpdateFirmwareStatusMessage(TMirvaltProperties &props) override
    {
        Calls << QStringLiteral("UpdateFirmwareStatusMessage");
        Answer(props, 0);
        return {};
    }

private:
    int Answer(TMirvaltProperties &props, int code)
    {
        props.ResultCode = code;
        if (Describe)
            props.ResultCodeDescription = Describe(code);
        else
            props.ResultCodeDescription = code == 0 ? QStringLiteral("Ошибок нет") : QStringLiteral("Ошибка");
        return code;
    }
};

} // namespace tessaro::test
