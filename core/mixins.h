/*
 * mixins.h --
 *
 *	Mixins: registration, the object's mixin order and the search in it.
 */

#ifndef EKVAR_MIXINS_H
#define EKVAR_MIXINS_H

#include <tcl.h>

#include "records.h"
#include "values.h"

namespace ekvar {

int MixinResolve(Tcl_Interp *interp, Tcl_Obj *registration, EkvarClass **mixin, ObjRef *guard);
void MixinAppend(CmdList **list, EkvarClass *mixin, Tcl_Obj *guard);
void MixinCollect(Tcl_Interp *interp, CmdList **registered, ClassList **collected, ClassList **checked, int depth);
void BuildMixinOrder(Tcl_Interp *interp, EkvarObject *obj);
/* Brings the object's mixin order up to date unless it is current. */
inline void EnsureMixinOrder(Tcl_Interp *interp, EkvarObject *obj)
{
    if (!(obj->flags & OBJ_MIXIN_ORDER_CURRENT)) {
        BuildMixinOrder(interp, obj);
    }
}
void MixinResetOrder(EkvarObject *obj);
void ResetMixinOrders(Tcl_Interp *interp, EkvarClass *cl);
bool IsMixin(Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cl);
Tcl_Command MixinSearch(Tcl_Interp *interp, EkvarObject *obj, const char *methodName,
                        Tcl_Command startAfter, EkvarClass **cls, Tcl_Command *position);
void PushMixinChain(EkvarObject *obj);
void PopMixinChain(EkvarObject *obj);

} // namespace ekvar

#endif /* EKVAR_MIXINS_H */
