/*
 * shadow.cpp --
 *
 *	The Tcl commands the core takes over: `rename`, so that renaming an
 *	object moves it, and `info body` (the command ::tcl::info::body that
 *	the `info` ensemble runs), so that it hides the line the system puts at
 *	the top of every method body.  The rest of `info` stays Tcl's own, so
 *	that the byte-code compiler still compiles `info exists` and its kin.
 *	The procedure of `subst` is recorded as well, so that defaults use
 *	Tcl's own command even after a script redefined it, and so is what the
 *	byte-code compiler makes of `expr`, so that guards and assertions know
 *	when a script replaced it.
 */

#include "shadow.h"
#include "errors.h"
#include "state.h"
#include "objref.h"
#include "pool.h"
#include "values.h"
#include "records.h"
#include "tclinternals.h"

/* The recorded implementations of info body, rename and subst, and what
 * is known of ::expr. */
struct ShadowTable {
    ekvar::tcl::CommandImplementation entries[NAME_SUBST - NAME_INFO_BODY + 1];
    const void *exprCompiler;    /* ::expr's compiler at start-up */
    unsigned exprCheckedEpoch;   /* the compile epoch it was last checked in, plus 1 */
    bool exprIsTclsOwn;          /* the answer then */
};

namespace ekvar {

namespace {

/* Tcl's own procedures of info body and rename, the same in every
 * interpreter; a wrapper that outlives its interpreter's table falls back
 * on them, with its own client data, which wrapping left as it was. */
Tcl_ObjCmdProc *originalInfoBody = nullptr;
Tcl_ObjCmdProc *originalRename = nullptr;

int InfoBodyWrapperProc(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RenameWrapperProc(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

Tcl_ObjCmdProc *ReplacementOf(int index)
{
    if (index == NAME_INFO_BODY) {
        return InfoBodyWrapperProc;
    }
    if (index == NAME_RENAME) {
        return RenameWrapperProc;
    }
    return nullptr;
}

tcl::CommandImplementation RecordedImplementation(Tcl_Interp *interp, GlobalNameIndex name, ClientData cd)
{
    EkvarRuntimeState *rs = State(interp);
    if (rs != nullptr && rs->shadowedCommands != nullptr) {
        const tcl::CommandImplementation &entry = rs->shadowedCommands->entries[name - NAME_INFO_BODY];
        if (entry.objProc != nullptr) {
            return entry;
        }
    }
    return {name == NAME_INFO_BODY ? originalInfoBody : originalRename, cd, nullptr, nullptr};
}

/* info body as Tcl's own, without the line every method body starts with.
 * The words go on as they came, so that messages name the command as it
 * was called. */
int InfoBodyWrapperProc(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    tcl::CommandImplementation body = RecordedImplementation(interp, NAME_INFO_BODY, cd);
    int result = body.objProc(body.objClientData, interp, objc, objv);
    if (result == TCL_OK) {
        const char *text = Tcl_GetStringResult(interp);
        if (std::strncmp(text, METHOD_INIT_LINE, sizeof METHOD_INIT_LINE - 1) == 0) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(text + sizeof METHOD_INIT_LINE - 1, -1));
        }
    }
    return result;
}

/*
 * A method's body runs in the namespace of its owner's command.  A method
 * renamed out of the namespace that holds it is an ordinary procedure from
 * then on, which runs in its own namespace: its owner (and that command)
 * may go long before it does.  Only the method's own command counts: an
 * imported command names the procedure of another command, which keeps its
 * namespace, as with Tcl's rename.
 */
Proc *MethodProcOf(Tcl_Command cmd)
{
    if (tcl::OriginalCommand(cmd) != cmd) {
        return nullptr;
    }
    Proc *proc = tcl::ProcOfCommand(cmd);
    return proc != nullptr && tcl::ProcCommand(proc) != cmd ? proc : nullptr;
}

void KeepMovedMethodApart(Tcl_Command cmd, Proc *method, Tcl_Namespace *from)
{
    if (!tcl::CommandIsDeleted(cmd) && tcl::CommandNamespace(cmd) != from && tcl::ProcOfCommand(cmd) == method) {
        tcl::SetProcCommand(method, cmd);
    }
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
    /* The words go on as they came, for messages that name the command as
     * it was called. */
    tcl::CommandImplementation rename = RecordedImplementation(interp, NAME_RENAME, cd);
    Tcl_Command moved = objc == 3 ? Tcl_FindCommand(interp, Tcl_GetString(objv[1]), nullptr, 0) : nullptr;
    Proc *method = moved ? MethodProcOf(moved) : nullptr;
    if (method == nullptr) {
        return rename.objProc(rename.objClientData, interp, objc, objv);
    }
    tcl::CommandPreserve(moved);
    Tcl_Namespace *from = tcl::CommandNamespace(moved);
    int result = rename.objProc(rename.objClientData, interp, objc, objv);
    KeepMovedMethodApart(moved, method, from);
    tcl::CommandRelease(moved);
    return result;
}

} // namespace

int InstallShadows(Tcl_Interp *interp)
{
    EkvarRuntimeState *rs = State(interp);
    rs->shadowedCommands = AllocZeroed<ShadowTable>();
    if (Tcl_Command expr = Tcl_FindCommand(interp, "::expr", nullptr, TCL_GLOBAL_ONLY)) {
        rs->shadowedCommands->exprCompiler = tcl::CommandCompiler(expr);
    }
    int missing = 0;
    for (int index = NAME_INFO_BODY; index <= NAME_SUBST; index++) {
        Tcl_Command cmd = Tcl_GetCommandFromObj(interp, GlobalName(rs, static_cast<GlobalNameIndex>(index)));
        if (cmd == nullptr) {
            missing |= 1;
            continue;
        }
        Tcl_ObjCmdProc *replacement = ReplacementOf(index);
        if (replacement != nullptr && tcl::CommandObjProc(cmd) == replacement) {
            continue;
        }
        tcl::CommandImplementation &entry = rs->shadowedCommands->entries[index - NAME_INFO_BODY];
        entry = tcl::GetCommandImplementation(cmd);
        if (index == NAME_INFO_BODY) {
            originalInfoBody = entry.objProc;
        } else if (index == NAME_RENAME) {
            originalRename = entry.objProc;
        }
        if (replacement != nullptr) {
            tcl::WrapCommand(interp, cmd, replacement, nullptr);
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
    for (int index : {NAME_INFO_BODY, NAME_RENAME}) {
        Tcl_Command cmd = Tcl_FindCommand(interp, index == NAME_INFO_BODY ? "::tcl::info::body" : "rename", nullptr,
                                          TCL_GLOBAL_ONLY);
        tcl::CommandImplementation &entry = rs->shadowedCommands->entries[index - NAME_INFO_BODY];
        if (cmd != nullptr && entry.objProc != nullptr && tcl::CommandObjProc(cmd) == ReplacementOf(index)) {
            tcl::RestoreCommand(interp, cmd, entry);
        }
    }
    Free(rs->shadowedCommands);
    rs->shadowedCommands = nullptr;
}

/* Renaming or replacing a command that the compiler compiles in line moves
 * the compile epoch: only then is ::expr looked up again. */
bool ExprIsTclsOwn(Tcl_Interp *interp)
{
    ShadowTable *table = State(interp)->shadowedCommands;
    if (table == nullptr || table->exprCompiler == nullptr) {
        return false;
    }
    unsigned epoch = tcl::CompileEpoch(interp) + 1;
    if (table->exprCheckedEpoch != epoch) {
        Tcl_Command expr = Tcl_FindCommand(interp, "::expr", nullptr, TCL_GLOBAL_ONLY);
        table->exprIsTclsOwn = expr != nullptr && tcl::CommandCompiler(expr) == table->exprCompiler;
        table->exprCheckedEpoch = epoch;
    }
    return table->exprIsTclsOwn;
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
        rs->shadowedCommands ? &rs->shadowedCommands->entries[name - NAME_INFO_BODY] : nullptr;
    if (entry == nullptr || entry->objProc == nullptr) {
        return Tcl_EvalObjv(interp, objc, words.data(), TCL_EVAL_GLOBAL);
    }
    return entry->objProc(entry->objClientData, interp, objc, words.data());
}

} // namespace ekvar
