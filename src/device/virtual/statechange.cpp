/*
 * One-shot reads and locked changes of a stored virtual register, each opening its own
 * TVirtualStore on the path VirtualStatePath gives for the id.
 */
#include "statechange.h"

#include "statestore.h"
#include "virtualdevices.h"

#include "util/errors.h"

#include <optional>

namespace tessaro::virt {

TVirtualState LoadVirtualState(const QString &id)
{
    TVirtualStore store(VirtualStatePath(id));
    const TVirtualState *s = store.Peek();
    if (!s)
        throw Exception(QStringLiteral("no virtual register \"%1\" (%2)").arg(id, store.LastError()));
    // Returns a copy, so it stays valid after store is destroyed.
    return *s;
}

TVirtualState ChangeVirtualState(const QString &id, const std::function<void(TVirtualState &)> &change)
{
    TVirtualStore store(VirtualStatePath(id));
    std::optional<Exception> failure;
    // Returning false from the update callback makes the store write nothing; the caught exception
    // is kept to be rethrown afterwards.
    const auto result = store.Update([&](TVirtualState &s) {
        try {
            change(s);
            return true;
        } catch (const Exception &e) {
            failure = e; // nothing is written when a value is refused
            return false;
        }
    });
    // Rethrown before the store result is checked, so a refused value surfaces with its own
    // message instead of a storage error.
    if (failure)
        throw *failure;
    if (result != TVirtualStore::TResult::Ok)
        throw Exception(QStringLiteral("cannot change \"%1\": %2").arg(id, store.LastError()));
    return *store.Peek();
}

} // namespace tessaro::virt
