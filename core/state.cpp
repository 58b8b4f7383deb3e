/*
 * state.cpp --
 *
 *	Finding the runtime state again once `namespace delete ::` took it off
 *	the global namespace.
 */

#include "state.h"
#include "records.h"

namespace ekvar {

EkvarRuntimeState *RecoverState(Tcl_Interp *interp)
{
    EkvarRuntimeState *rs = static_cast<EkvarRuntimeState *>(Tcl_GetAssocData(interp, kStateKey, nullptr));
    if (rs != nullptr) {
        Tcl_GetGlobalNamespace(interp)->clientData = rs;
    }
    return rs;
}

} // namespace ekvar
