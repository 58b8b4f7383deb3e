/*
 * methods.h --
 *
 *	The signature of built-in method procedures and how they find their
 *	receiving object (their client data).
 */

#ifndef EKVAR_METHODS_H
#define EKVAR_METHODS_H

#include <tcl.h>

#include "records.h"

namespace ekvar {

#define EKVAR_METHOD(name) int name(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
/* The receiving object of a built-in method, or NULL for a direct call. */
inline EkvarObject *Receiver(ClientData cd) { return static_cast<EkvarObject *>(cd); }

/* The receiver of a built-in method that needs a live object (or class):
 * NULL, with the error naming `command`, for a direct call, a receiver that
 * is no class, or one whose destruction has taken its name. */
inline EkvarObject *ObjectReceiver(ClientData cd, Tcl_Interp *interp, Tcl_Obj *command)
{
    EkvarObject *obj = Receiver(cd);
    if (obj == nullptr || obj->nameObj == nullptr) {
        EkvarObjErrType(interp, command, "Object");
        return nullptr;
    }
    return obj;
}

inline EkvarClass *ClassReceiver(ClientData cd, Tcl_Interp *interp, Tcl_Obj *command)
{
    EkvarClass *cl = AsClass(Receiver(cd));
    if (cl == nullptr || cl->nameObj == nullptr) {
        EkvarObjErrType(interp, command, "Class");
        return nullptr;
    }
    return cl;
}

} // namespace ekvar

#endif /* EKVAR_METHODS_H */
