/*
 * alias.h --
 *
 *	Aliases: commands made methods of a class or an object.
 */

#ifndef EKVAR_ALIAS_H
#define EKVAR_ALIAS_H

#include <tcl.h>

#include "records.h"
#include "methods.h"

namespace ekvar {

EKVAR_METHOD(AliasObjCmd);
/* What ::ekvar::alias does once its words are checked: cmd becomes the
 * method methodName of class cl, or with cl null a per-object method of obj.
 * With followHiding, the method stops working when cmd is hidden. */
void AddAliasMethod(Tcl_Interp *interp, EkvarClass *cl, EkvarObject *obj, const char *methodName, Tcl_Command cmd,
                    bool objscope, bool followHiding);
/* Whether proc is code of this library: the system's own commands, which a
 * safe interpreter's parent has no reason to hide. */
bool IsSystemProcedure(Tcl_ObjCmdProc *proc);

} // namespace ekvar

#endif /* EKVAR_ALIAS_H */
