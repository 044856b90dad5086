// rules.json from a package: read from a file as the program reads it, and each element parsed
// on its own as well.
#include "fuzzsupport.h"
#include "package/fwrules.h"
#include "util/errors.h"
#include "util/jsonread.h"

using namespace tessaro;
using tessaro::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const fuzz::TScratchDir dir;
    const QString path = dir.Path() + QStringLiteral("/rules.json");
    fuzz::WriteFileBytes(path, bytes);

    // A rule already in the list shows that a successful read appends.
    TFWRules rules;
    rules.append(TFWRule());
    rules.first().level = 7;
    QString error;
    try {
        const bool ok = LoadRules(fuzz::QuietUi(), path, rules, error);
        if (ok) {
            Check(error.isEmpty(), "a successful read leaves no error");
            Check(!rules.isEmpty() && rules.first().level == 7, "rules read are appended");
            // The list must be usable by the rest of the program.
            (void)RulesToJson(rules);
            TECRFwInfo device;
            device.firmware = "C.2";
            device.build = 22500;
            device.bootloader = 106;
            for (int level : {1, 2}) {
                const int index = FindRule(device, rules, level);
                Check(index >= -1 && index < rules.size(), "a found rule is in the list");
                Check(index < 0 || rules[index].level == level, "a found rule has the level asked for");
            }
            (void)CheckRuleFiles(dir.Path(), rules);
        } else {
            Check(!error.isEmpty(), "a refused file says why");
        }
    } catch (const Exception &) {
        // Not UTF-8 or not JSON: raised as documented.
    }

    TJson document;
    try {
        document = ReadJson(bytes, TInputKind::Rules);
    } catch (const EJsonRead &) {
        return 0; // LoadRules above refused it as well
    }
    if (document.is_object() && document.contains("RULES") && document["RULES"].is_array()) {
        int index = 0;
        for (const TJson &element : document["RULES"]) {
            TFWRule rule;
            try {
                (void)ParseRule(fuzz::QuietUi(), element, index, rule, error);
            } catch (const std::exception &) {
                // LoadRules turns these into its error text; on its own the caller sees them.
            }
            ++index;
        }
    }
    return 0;
}
