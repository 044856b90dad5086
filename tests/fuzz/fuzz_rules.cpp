// rules.json from a package: read from a file as the program reads it, and each element parsed
// on its own as well.
#include "fuzzsupport.h"
#include "package/fwrules.h"
#include "util/errors.h"
#include "util/jsonread.h"

using namespace tessaro;
using tessaro::fuzz::Check;

namespace {

// A member that decides a match is taken exactly as the file has it or the rule is refused: an
// accepted rule never holds a number the file did not give.
void CheckDecidingMembers(const TJson &element, const TFWRule &rule)
{
    const auto same = [&](const char *key, qint32 value, qint32 absent) {
        if (!element.contains(key))
            return value == absent;
        const std::optional<qint32> given = JsonInteger<qint32>(element[key]);
        return given && *given == value;
    };
    Check(same("level", rule.level, 0), "an accepted level is the file's");
    Check(same("bootloader", rule.bootloader, 0), "an accepted bootloader is the file's");
    Check(same("blver", rule.blver, -1), "an accepted blver is the file's");
    Check(same("fwbuild", rule.fwbuild, -1), "an accepted fwbuild is the file's");
    if (rule.level == 2)
        Check(same("build", rule.build, -1), "an accepted build is the file's");
    Check(element["file"].is_string(), "an accepted file is a string");
    for (const char *key : {"savesetting", "downallowed"})
        Check(!element.contains(key) || element[key].is_boolean(), "an accepted flag is a boolean");
}

} // namespace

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
    QStringList notes;
    try {
        const bool ok = LoadRules(path, rules, error, notes);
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
            Check(rules.isEmpty(), "a refused file leaves no rules");
            Check(notes.isEmpty(), "a refused file leaves no notes");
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
            if (ParseRule(element, index, rule, error, notes)) {
                Check(error.isEmpty(), "an accepted rule leaves no error");
                CheckDecidingMembers(element, rule);
            } else {
                Check(error.contains(QStringLiteral("Элемент: %1.").arg(index)), "a refusal names the element");
            }
            ++index;
        }
    }
    return 0;
}
