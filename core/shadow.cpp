/*
 * shadow.cpp --
 *
 *	The Tcl commands the core takes over: `rename`, so that renaming an
 *	object moves it, and `info`, so that `info body` hides the line the
 *	system puts at the top of every method body.  The procedures of `expr`,
 *	`incr` and `subst` are recorded as well, so that guards and defaults use
 *	Tcl's own commands even after a script redefined them.
 */

#include "core.h"
#include "tclinternals.h"

/* The recorded implementations of expr, incr, info, rename and subst. */
struct ShadowTable {
    ekvar::tcl::CommandImplementation entries[NAME_SUBST - NAME_EXPR + 1];
};

namespace ekvar {

namespace {

/* Tcl's own procedures of info and rename, the same in every interpreter;
 * a wrapper that outlives its interpreter's table falls back on them. */
Tcl_ObjCmdProc *originalInfo = nullptr;
Tcl_ObjCmdProc *originalRename = nullptr;

int InfoWrapperProc(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RenameWrapperProc(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

Tcl_ObjCmdProc *ReplacementOf(int index)
{
    if (index == NAME_INFO) {
        return InfoWrapperProc;
    }
    if (index == NAME_RENAME) {
        return RenameWrapperProc;
    }
    return nullptr;
}

int CallOriginal(Tcl_ObjCmdProc *fallback, ClientData cd, Tcl_Interp *interp, GlobalNameIndex name, int objc,
                 Tcl_Obj *const objv[])
{
    EkvarRuntimeState *rs = State(interp);
    if (rs != nullptr && rs->shadowedCommands != nullptr) {
        return CallWrappedCommand(interp, name, objc, objv);
    }
    return fallback(cd, interp, objc, objv);
}

int InfoWrapperProc(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    bool bodyRequest = objc >= 3 && std::strcmp(Tcl_GetString(objv[1]), "body") == 0;
    int result = CallOriginal(originalInfo, cd, interp, NAME_INFO, objc, objv);
    if (bodyRequest && result == TCL_OK) {
        const char *body = Tcl_GetStringResult(interp);
        if (std::strncmp(body, METHOD_INIT_LINE, sizeof METHOD_INIT_LINE - 1) == 0) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(body + sizeof METHOD_INIT_LINE - 1, -1));
        }
    }
    return result;
}

int RenameWrapperProc(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc == 3 && State(interp) != nullptr) {
        Tcl_Command cmd = Tcl_FindCommand(interp, Tcl_GetString(objv[1]), nullptr, 0);
        if (EkvarObject *obj = cmd ? ObjectOfCommand(cmd) : nullptr) {
            if (IsRootClass(State(interp), obj)) {
                return RefuseRootClass(interp, "rename", obj);
            }
            RecordRef hold(obj);
            return EkvarCallMethodWithArgs(obj, interp, GlobalName(interp, NAME_MOVE), objv[2], 1, nullptr, 0);
        }
    }
    return CallOriginal(originalRename, cd, interp, NAME_RENAME, objc, objv);
}

} // namespace

int InstallShadows(Tcl_Interp *interp)
{
    EkvarRuntimeState *rs = State(interp);
    rs->shadowedCommands = AllocZeroed<ShadowTable>();
    int missing = 0;
    for (int index = NAME_EXPR; index <= NAME_SUBST; index++) {
        Tcl_Command cmd = Tcl_GetCommandFromObj(interp, GlobalName(rs, static_cast<GlobalNameIndex>(index)));
        if (cmd == nullptr) {
            missing |= 1;
            continue;
        }
        Tcl_ObjCmdProc *replacement = ReplacementOf(index);
        if (replacement != nullptr && tcl::CommandObjProc(cmd) == replacement) {
            continue;
        }
        tcl::CommandImplementation &entry = rs->shadowedCommands->entries[index - NAME_EXPR];
        entry = tcl::GetCommandImplementation(cmd);
        if (index == NAME_INFO) {
            originalInfo = entry.objProc;
        } else if (index == NAME_RENAME) {
            originalRename = entry.objProc;
        }
        if (replacement != nullptr) {
            tcl::WrapCommand(interp, cmd, replacement);
        }
    }
    return missing;
}

void RemoveShadows(Tcl_Interp *interp)
{
    EkvarRuntimeState *rs = State(interp);
    if (rs->shadowedCommands == nullptr) {
        return;
    }
    for (int index : {NAME_INFO, NAME_RENAME}) {
        Tcl_Command cmd = Tcl_FindCommand(interp, index == NAME_INFO ? "info" : "rename", nullptr, TCL_GLOBAL_ONLY);
        tcl::CommandImplementation &entry = rs->shadowedCommands->entries[index - NAME_EXPR];
        if (cmd != nullptr && entry.objProc != nullptr && tcl::CommandObjProc(cmd) == ReplacementOf(index)) {
            tcl::RestoreCommand(interp, cmd, entry);
        }
    }
    Free(rs->shadowedCommands);
    rs->shadowedCommands = nullptr;
}

int CallWrappedCommand(Tcl_Interp *interp, GlobalNameIndex name, int objc, Tcl_Obj *const objv[])
{
    EkvarRuntimeState *rs = State(interp);
    ObjVector words(objc);
    words[0] = GlobalName(rs, name);
    for (int i = 1; i < objc; i++) {
        words[i] = objv[i];
    }
    const tcl::CommandImplementation *entry =
        rs->shadowedCommands ? &rs->shadowedCommands->entries[name - NAME_EXPR] : nullptr;
    if (entry == nullptr || entry->objProc == nullptr) {
        return Tcl_EvalObjv(interp, objc, words.data(), TCL_EVAL_GLOBAL);
    }
    return entry->objProc(entry->objClientData, interp, objc, words.data());
}

} // namespace ekvar
