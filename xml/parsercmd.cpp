/*
 * parsercmd.cpp --
 *
 *	The Tcl commands of the XML library: `expat`, which creates parser
 *	commands, and the parser commands with their methods configure, cget,
 *	parse and reset.  A parser command owns its record; deleting the
 *	command (rename to "") frees it, or, when a handler script of a
 *	running parse deletes it, ends that parse with an error and frees the
 *	record once expat has returned.
 */

#include <cstring>

#include "parser.h"

namespace ekvarxml {

namespace {

const char *const METHODS[] = {"configure", "cget", "parse", "reset", nullptr};
enum Method { METHOD_CONFIGURE, METHOD_CGET, METHOD_PARSE, METHOD_RESET };

const char *const OPTIONS[] = {"-final",
                               "-baseurl",
                               "-elementstartcommand",
                               "-elementendcommand",
                               "-characterdatacommand",
                               "-processinginstructioncommand",
                               "-defaultcommand",
                               "-unparsedentitydeclcommand",
                               "-notationdeclcommand",
                               "-externalentitycommand",
                               "-unknownencodingcommand",
                               nullptr};
enum Option { OPTION_FINAL, OPTION_BASEURL, OPTION_FIRST_HANDLER, OPTION_UNKNOWN_ENCODING = 10 };

/* The error for a method that would replace the expat parser that a
 * running parse is using. */
int BusyError(Parser *p, const char *what)
{
    return Fail(p->interp, Tcl_ObjPrintf("cannot %s parser \"%s\" from one of its handlers", what,
                                         Tcl_GetString(p->name)), "BUSY");
}

void ReplaceValue(Tcl_Obj **slot, Tcl_Obj *value)
{
    if (value != nullptr) {
        Tcl_IncrRefCount(value);
    }
    if (*slot != nullptr) {
        Tcl_DecrRefCount(*slot);
    }
    *slot = value;
}

/* "-final": true ends the document (after the other pairs, `finish` is
 * set); false starts a document fed in pieces, forgetting all input. */
int ConfigureFinal(Parser *p, Tcl_Obj *value, bool *finish)
{
    int final;
    if (Tcl_GetBooleanFromObj(p->interp, value, &final) != TCL_OK) {
        return TCL_ERROR;
    }
    if (p->parsing && final != p->final) {
        return BusyError(p, "change -final of");
    }
    if (final && !p->final) {
        p->final = 1;
        *finish = true;
    } else if (!final && p->final) {
        if (!RenewExpat(p)) {
            return FailForMemory(p->interp, "unable to create expat parser");
        }
        p->final = 0;
        *finish = false;
    }
    return TCL_OK;
}

int ConfigureBaseUrl(Parser *p, Tcl_Obj *value)
{
    if (p->expat == nullptr || XML_SetBase(p->expat, Tcl_GetString(value)) != XML_STATUS_OK) {
        return FailForMemory(p->interp, "unable to set base URL");
    }
    ReplaceValue(&p->baseUrl, value);
    return TCL_OK;
}

/* A script of no words, such as the empty string, is no handler. */
bool IsEmptyScript(Tcl_Obj *script)
{
    Tcl_Size words;
    return Tcl_ListObjLength(nullptr, script, &words) == TCL_OK && words == 0;
}

void ConfigureHandler(Parser *p, HandlerSlot slot, Tcl_Obj *script)
{
    ReplaceValue(&p->handlers[slot], IsEmptyScript(script) ? nullptr : script);
    if (slot == HANDLER_DEFAULT && p->expat != nullptr) {
        SyncDefaultHandler(p);
    }
}

/* Option/value pairs from the front; a trailing lone word is ignored. */
int Configure(Parser *p, int objc, Tcl_Obj *const objv[])
{
    bool finish = false;
    for (int i = 0; i + 1 < objc; i += 2) {
        int option;
        if (Tcl_GetIndexFromObj(p->interp, objv[i], OPTIONS, "switch", 0, &option) != TCL_OK) {
            return TCL_ERROR;
        }
        int code = TCL_OK;
        switch (option) {
        case OPTION_FINAL:
            code = ConfigureFinal(p, objv[i + 1], &finish);
            break;
        case OPTION_BASEURL:
            code = ConfigureBaseUrl(p, objv[i + 1]);
            break;
        case OPTION_UNKNOWN_ENCODING:
            break; /* encodings come from Tcl's tables, not from a script */
        default:
            ConfigureHandler(p, (HandlerSlot) (option - OPTION_FIRST_HANDLER), objv[i + 1]);
            break;
        }
        if (code != TCL_OK) {
            return code;
        }
    }
    if (finish) {
        Tcl_Obj *empty = Tcl_NewObj();
        Tcl_IncrRefCount(empty);
        int code = ParseText(p, empty);
        Tcl_DecrRefCount(empty);
        return code;
    }
    return TCL_OK;
}

int Reset(Parser *p)
{
    if (p->parsing) {
        return BusyError(p, "reset");
    }
    if (!RenewExpat(p)) {
        return FailForMemory(p->interp, "unable to create expat parser");
    }
    Tcl_ResetResult(p->interp);
    return TCL_OK;
}

extern "C" int ParserCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Parser *p = (Parser *) cd;
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "method ?args?");
        return TCL_ERROR;
    }
    int method;
    if (Tcl_GetIndexFromObj(interp, objv[1], METHODS, "option", 0, &method) != TCL_OK) {
        return TCL_ERROR;
    }
    switch (method) {
    case METHOD_CONFIGURE:
        return Configure(p, objc - 2, objv + 2);
    case METHOD_CGET:
        return Fail(interp, Tcl_NewStringObj("method not implemented", -1), "NOTIMPLEMENTED");
    case METHOD_PARSE:
        if (objc != 3) {
            Tcl_WrongNumArgs(interp, 2, objv, "data");
            return TCL_ERROR;
        }
        return ParseText(p, objv[2]);
    default:
        if (objc != 2) {
            Tcl_WrongNumArgs(interp, 2, objv, nullptr);
            return TCL_ERROR;
        }
        return Reset(p);
    }
}

/*
 * The command's delete procedure.  During a parse expat and the record
 * are still in use: the parse is stopped, ends with an error that says
 * why, and frees the record when expat has returned.
 */
extern "C" void DeleteParserCmd(ClientData cd)
{
    Parser *p = (Parser *) cd;
    if (!p->parsing) {
        FreeParser(p);
        return;
    }
    p->deleted = true;
    p->status = STATUS_ERROR;
    DropSavedResult(p);
    p->savedResult = Tcl_ObjPrintf("parser \"%s\" was deleted by one of its handlers", Tcl_GetString(p->name));
    Tcl_IncrRefCount(p->savedResult);
    XML_StopParser(p->expat, XML_FALSE);
}

Parser *NewParser(Tcl_Interp *interp, Tcl_Obj *name)
{
    Parser *p = (Parser *) ckalloc(sizeof(Parser));
    std::memset(p, 0, sizeof *p);
    p->interp = interp;
    p->name = name;
    Tcl_IncrRefCount(name);
    InitWords(p);
    return p;
}

}  // namespace

void FreeParser(Parser *p)
{
    if (p->expat != nullptr) {
        XML_ParserFree(p->expat);
    }
    DropSavedResult(p);
    for (Tcl_Obj *&script : p->handlers) {
        ReplaceValue(&script, nullptr);
    }
    ReplaceValue(&p->baseUrl, nullptr);
    ReplaceValue(&p->name, nullptr);
    FreeWords(p);
    ckfree((char *) p);
}

extern "C" int ExpatCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "name ?args?");
        return TCL_ERROR;
    }
    Parser *p = NewParser(interp, objv[1]);
    if (!CreateExpat(p)) {
        FreeParser(p);
        return FailForMemory(interp, "unable to create expat parser");
    }
    Tcl_CreateObjCommand(interp, Tcl_GetString(objv[1]), ParserCmd, p, DeleteParserCmd);
    Tcl_Obj *name = p->name;
    Tcl_IncrRefCount(name); /* a handler of the finishing parse may delete the parser */
    int code = Configure(p, objc - 2, objv + 2);
    if (code == TCL_OK) {
        Tcl_SetObjResult(interp, name);
    }
    Tcl_DecrRefCount(name);
    return code;
}

}  // namespace ekvarxml
