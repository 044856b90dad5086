// The virtual register's state file. A document that is read must write out in a form that
// reads back to the same document.
#include "device/virtual/virtualstate.h"
#include "fuzzsupport.h"
#include "util/errors.h"

using namespace tessaro;
using namespace tessaro::virt;
using tessaro::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TVirtualState state;
    try {
        state = StateFromText(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    } catch (const Exception &) {
        return 0; // not a virtual register's state, or one no register could have, as documented
    }
    (void)IdentityToJson(state);
    (void)state.ModelCode();
    const TJson written = StateToJson(state);
    TVirtualState again;
    try {
        again = StateFromJson(written);
    } catch (const Exception &) {
        Check(false, "a state written by the program reads back");
    }
    Check(StateToJson(again) == written, "a written state reads back to the same document");
    return 0;
}
