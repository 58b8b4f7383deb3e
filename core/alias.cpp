/*
 * alias.cpp --
 *
 *	::ekvar::alias, which installs an existing Tcl command as a method of
 *	a class or an object, optionally running it among the receiving
 *	object's instance variables (-objscope).
 */

#include "alias.h"

#include <dlfcn.h>

#include "dispatch.h"
#include "errors.h"
#include "hierarchy.h"
#include "invoke.h"
#include "objref.h"
#include "records.h"
#include "tclinternals.h"

namespace ekvar {

void AddAliasMethod(Tcl_Interp *interp, EkvarClass *cl, EkvarObject *obj, const char *methodName, Tcl_Command cmd,
                    bool objscope, bool followHiding)
{
    Tcl_ObjCmdProc *proc = tcl::CommandObjProc(cmd);
    Tcl_ObjCmdProc *nreProc = tcl::CommandNreProc(cmd);
    ClientData cd = nullptr;
    Tcl_CmdDeleteProc *deleteProc = nullptr;
    /* A command with client data of its own (a procedure, an ensemble, an
     * object) cannot take the receiver in its place: it runs through a
     * record that keeps its client data, as object-scope aliases do.  The
     * record also names the command, so that the method can follow it
     * into hiding; a copy of its procedure could not. */
    if (objscope || followHiding || tcl::CommandObjClientData(cmd) != nullptr) {
        ObjectScopeAlias *alias = NewObjectScopeAlias(cmd, objscope);
        alias->object = cl ? cl : obj;
        alias->definer = alias->object;
        alias->definer->refCount++;
        proc = ObjectScopeAliasProc;
        nreProc = ObjectScopeAliasNR;
        cd = alias;
        deleteProc = ObjectScopeAliasFree;
    }
    AddMethod(interp, cl, obj, methodName, proc, nreProc, cd, deleteProc);
}

bool IsSystemProcedure(Tcl_ObjCmdProc *proc)
{
    Dl_info mine, theirs;
    return dladdr(reinterpret_cast<void *>(&IsSystemProcedure), &mine) != 0 &&
           dladdr(reinterpret_cast<void *>(proc), &theirs) != 0 && mine.dli_fbase == theirs.dli_fbase;
}

int AliasObjCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const kUsage = "<class>|<obj> <methodname> ?-objscope? ?-per-object? <cmdname>";
    if (objc < 4 || objc > 6) {
        return EkvarObjErrArgCnt(interp, objv[0], kUsage);
    }
    EkvarClass *cl = nullptr;
    EkvarObject *obj = nullptr;
    if (LookupClass(interp, objv[1], &cl, true) != 0) {
        cl = nullptr;
        if (ObjectFromValue(interp, objv[1], &obj) != TCL_OK) {
            return EkvarObjErrType(interp, objv[1], "Class|Object");
        }
    }
    bool objscope = false;
    bool perObject = false;
    int i = 3;
    for (; i < objc && i < 5; i++) {
        const char *word = Tcl_GetString(objv[i]);
        if (word[0] != '-') {
            break;
        }
        if (std::strcmp(word, "-objscope") == 0) {
            objscope = true;
        } else if (std::strcmp(word, "-per-object") == 0) {
            perObject = true;
        } else {
            return EkvarErrBadVal(interp, "::ekvar::alias", "option -objscope or -per-object", word);
        }
    }
    if (i >= objc) {
        return EkvarObjErrArgCnt(interp, objv[0], kUsage);
    }
    Tcl_Command cmd = Tcl_GetCommandFromObj(interp, objv[i]);
    if (cmd == nullptr) {
        return KindError(interp, "DEFINITION", "cannot lookup command '", Tcl_GetString(objv[i]), "'", nullptr);
    }
    if (i + 1 < objc) {
        return KindError(interp, "DEFINITION", "invalid argument '", Tcl_GetString(objv[i + 1]), "'", nullptr);
    }
    if (cl != nullptr && perObject) {
        obj = cl;
        cl = nullptr;
    }
    /* A safe interpreter's parent may hide a command later: the method
     * must not keep it reachable. */
    bool followHiding = Tcl_IsSafe(interp) && !IsSystemProcedure(tcl::CommandObjProc(cmd));
    AddAliasMethod(interp, cl, obj, Tcl_GetString(objv[2]), cmd, objscope, followHiding);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

} // namespace ekvar
