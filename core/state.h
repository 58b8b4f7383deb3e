/*
 * state.h --
 *
 *	The per-interpreter runtime state: how every module finds the state of
 *	its interpreter, the root classes, the phases of the exit and the
 *	pre-built names.
 */

#ifndef EKVAR_STATE_H
#define EKVAR_STATE_H

#include <tcl.h>

#include "records.h"
#include "tclinternals.h"

namespace ekvar {

/* The interpreter's runtime state is the client data of its global
 * namespace; `namespace delete ::` clears that, while methods may still be
 * running: the state is then found again under the interpreter's own data. */
constexpr char kStateKey[] = "ekvar";
[[gnu::cold]] EkvarRuntimeState *RecoverState(Tcl_Interp *interp);

inline EkvarRuntimeState *State(Tcl_Interp *interp)
{
    ClientData rs = tcl::GlobalNamespaceData(interp);
    if (rs == nullptr) [[unlikely]] {
        return RecoverState(interp);
    }
    return static_cast<EkvarRuntimeState *>(rs);
}

/* ::ekvar::Object and ::ekvar::Class, which every other record refers to:
 * they are neither replaced nor destroyed before the exit. */
inline bool IsRootClass(EkvarRuntimeState *rs, EkvarObject *obj)
{
    return obj != nullptr && (obj == rs->theObject || obj == rs->theClass);
}
/* The parent of the root classes' method namespaces; the runtime state
 * claims it, like ::ekvar and ::ekvar::classes. */
constexpr char kRootMethodsNamespace[] = "::ekvar::classes::ekvar";
/*
 * Once the exit tears the records down, scripts that its traces run (command
 * deletion, variable unsets) get no method calls and no relation changes:
 * the teardown walks lists those would change.
 */
inline bool TearingDown(const EkvarRuntimeState *rs) { return rs->exitPhase >= EXIT_TEARDOWN; }
inline Tcl_Obj *GlobalName(EkvarRuntimeState *rs, GlobalNameIndex index) { return (*rs->globalNames)[index]; }
inline Tcl_Obj *GlobalName(Tcl_Interp *interp, GlobalNameIndex index) { return GlobalName(State(interp), index); }

} // namespace ekvar

#endif /* EKVAR_STATE_H */
