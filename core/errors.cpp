/*
 * errors.cpp --
 *
 *	Error reporting in the system's own words: the routines every module
 *	uses to leave a message in the interpreter result and the error code,
 *	the error-trace line of a failing method, deprecation warnings and
 *	::ekvar::deprecated.
 *
 *	Every error sets errorCode, so that `try ... trap` can tell them apart:
 *	argument-count errors {TCL WRONGARGS} as Tcl's own, the nesting limit
 *	{TCL LIMIT STACK}, every other error {EKVAR kind ?detail?}, with the kind
 *	named where the error is raised (ERROR when nothing more is known).
 */

#include <cstdarg>
#include <cstdio>

#include "errors.h"
#include "records.h"

extern "C" {

int EkvarErrMsg(Tcl_Interp *interp, const char *msg, Tcl_FreeProc *type)
{
    Tcl_SetResult(interp, const_cast<char *>(msg), type);
    Tcl_SetErrorCode(interp, "EKVAR", "ERROR", nullptr);
    return TCL_ERROR;
}

int EkvarVarErrMsg(Tcl_Interp *interp, ...)
{
    va_list pieces;
    va_start(pieces, interp);
    Tcl_ResetResult(interp);
    Tcl_Obj *result = Tcl_NewObj();
    for (const char *piece = va_arg(pieces, const char *); piece != nullptr;
         piece = va_arg(pieces, const char *)) {
        Tcl_AppendToObj(result, piece, -1);
    }
    va_end(pieces);
    Tcl_SetObjResult(interp, result);
    Tcl_SetErrorCode(interp, "EKVAR", "ERROR", nullptr);
    return TCL_ERROR;
}

int EkvarErrInProc(Tcl_Interp *interp, Tcl_Obj *objName, Tcl_Obj *clName, const char *procName)
{
    Tcl_Obj *line = Tcl_NewStringObj("\n    ", -1);
    Tcl_IncrRefCount(line);
    Tcl_AppendObjToObj(line, objName);
    if (clName != nullptr) {
        Tcl_AppendStringsToObj(line, " ", Tcl_GetString(clName), nullptr);
    }
    Tcl_AppendStringsToObj(line, "->", procName, nullptr);
    Tcl_AddErrorInfo(interp, Tcl_GetString(line));
    Tcl_DecrRefCount(line);
    return TCL_ERROR;
}

int EkvarObjErrArgCnt(Tcl_Interp *interp, Tcl_Obj *cmdName, const char *arglist)
{
    Tcl_ResetResult(interp);
    Tcl_Obj *result = Tcl_NewStringObj("wrong # args: should be {", -1);
    if (cmdName != nullptr) {
        Tcl_AppendObjToObj(result, cmdName);
        Tcl_AppendToObj(result, " ", 1);
    }
    if (arglist != nullptr) {
        Tcl_AppendToObj(result, arglist, -1);
    }
    Tcl_AppendToObj(result, "}", 1);
    Tcl_SetObjResult(interp, result);
    Tcl_SetErrorCode(interp, "TCL", "WRONGARGS", nullptr);
    return TCL_ERROR;
}

int EkvarErrBadVal(Tcl_Interp *interp, const char *context, const char *expected, const char *value)
{
    EkvarVarErrMsg(interp, context, ": expected ", expected, " but got '", value, "'", nullptr);
    return ekvar::SetErrorKind(interp, "VALUE");
}

int EkvarErrBadVal_(Tcl_Interp *interp, const char *expected, const char *value)
{
    std::fputs("Deprecated call, recompile your program with ekvar 1.5 or newer\n", stderr);
    return EkvarVarErrMsg(interp, ": expected ", expected, " but got '", value, "'", nullptr);
}

int EkvarObjErrType(Tcl_Interp *interp, Tcl_Obj *name, const char *type)
{
    EkvarVarErrMsg(interp, "'", Tcl_GetString(name), "' method should be called on '", type, "'", nullptr);
    return ekvar::SetErrorKind(interp, "TYPE");
}

void EkvarDeprecatedMsg(const char *oldCmd, const char *newCmd)
{
    std::fprintf(stderr, "**\n**\n** The command/method <%s> is deprecated.\n", oldCmd);
    if (newCmd != nullptr) {
        std::fprintf(stderr, "** Use <%s> instead.\n", newCmd);
    }
    std::fputs("**\n", stderr);
}

} // extern "C"

namespace ekvar {

int SetErrorKind(Tcl_Interp *interp, const char *kind, const char *detail)
{
    Tcl_SetErrorCode(interp, "EKVAR", kind, detail, nullptr);
    return TCL_ERROR;
}

int RefuseDuringTeardown(Tcl_Interp *interp)
{
    return KindError(interp, "EXIT", "the object system is shutting down", nullptr);
}

int RefuseRootClass(Tcl_Interp *interp, const char *action, EkvarObject *root)
{
    EkvarVarErrMsg(interp, "Can't ", action, " the root class ", ObjectName(root), nullptr);
    return SetErrorKind(interp, "ROOT");
}

/* ::ekvar::deprecated oldcmd ?newcmd? */
bool MayWriteStderr(Tcl_Interp *interp)
{
    if (!Tcl_IsSafe(interp)) {
        return true;
    }
    Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_OK);
    bool hasStderr = Tcl_GetChannel(interp, "stderr", nullptr) != nullptr;
    Tcl_RestoreInterpState(interp, saved);
    return hasStderr;
}

int DeprecatedObjCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2 || objc > 3) {
        return EkvarObjErrArgCnt(interp, nullptr, "deprecated oldcmd ?newcmd?");
    }
    if (!MayWriteStderr(interp)) {
        return TCL_OK;
    }
    EkvarDeprecatedMsg(Tcl_GetString(objv[1]), objc == 3 ? Tcl_GetString(objv[2]) : nullptr);
    return TCL_OK;
}

} // namespace ekvar
