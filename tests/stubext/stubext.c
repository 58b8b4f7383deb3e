/*
 * stubext.c --
 *
 *	A test extension that reaches the object system only through the stub
 *	table which the package "Ekvar" hands out as its client data, the way
 *	extension libraries bind to the core: Ekvar_InitStubs of the stub
 *	library fetches the table.  It is built against Tcl's headers and the
 *	public header of the core alone and is not linked against the core
 *	library.  Its command `stubtest` exposes the functions of the table to
 *	scripts, so that the test suite can drive them.
 */

#include <stdint.h>
#include <string.h>

#define USE_EKVAR_STUBS 1
#include "ekvar.h"

/* Lengths are int in Tcl 8.6, Tcl_Size from Tcl 9.0 on. */
#ifndef TCL_SIZE_MAX
typedef int Tcl_Size;
#endif

/* How often the delete procedure of an added method ran. */
static int methodDeletions = 0;

static EkvarObject *ObjectArg(Tcl_Interp *interp, Tcl_Obj *name)
{
    EkvarObject *obj = EkvarGetObject(interp, Tcl_GetString(name));
    if (obj == NULL) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("no object %s", Tcl_GetString(name)));
    }
    return obj;
}

static EkvarClass *ClassArg(Tcl_Interp *interp, Tcl_Obj *name)
{
    EkvarClass *cl = EkvarGetClass(interp, Tcl_GetString(name));
    if (cl == NULL) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("no class %s", Tcl_GetString(name)));
    }
    return cl;
}

static void AppendPair(Tcl_Obj *list, const char *key, int value)
{
    Tcl_ListObjAppendElement(NULL, list, Tcl_NewStringObj(key, -1));
    Tcl_ListObjAppendElement(NULL, list, Tcl_NewIntObj(value));
}

/* The object procedure of a Tcl command, or NULL. */
static Tcl_ObjCmdProc *CommandProc(Tcl_Interp *interp, const char *name)
{
    Tcl_CmdInfo info;
    return Tcl_GetCommandInfo(interp, name, &info) ? info.objProc : NULL;
}

/* ---- methods added through the table ---- */

/*
 * Records its arguments in the instance variable `lastArgs` of the object
 * it receives as client data, and answers what `::ekvar::self` says while
 * it runs, as {code result}.
 */
static int RecordingMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Tcl_Obj *name = Tcl_NewStringObj("lastArgs", -1);
    Tcl_IncrRefCount(name);
    Tcl_Obj *stored = EkvarOSetInstVar((EkvarObject *) cd, interp, name, Tcl_NewListObj(objc, objv),
                                       TCL_LEAVE_ERR_MSG);
    Tcl_DecrRefCount(name);
    if (stored == NULL) {
        return TCL_ERROR;
    }
    int code = Tcl_EvalEx(interp, "::ekvar::self", -1, 0);
    Tcl_Obj *answer[2] = {Tcl_NewIntObj(code), Tcl_GetObjResult(interp)};
    Tcl_SetObjResult(interp, Tcl_NewListObj(2, answer));
    return TCL_OK;
}

/* Calls the next method with its own arguments and wraps the result.  A
 * method written in C has no Tcl frame whose arguments a plain `next`
 * could pass on, so it names them. */
static int NextCallingMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    (void) cd;
    Tcl_Obj *words = Tcl_NewListObj(objc, objv);
    Tcl_IncrRefCount(words);
    Tcl_Obj *next = Tcl_NewStringObj("next", -1);
    Tcl_ListObjReplace(NULL, words, 0, 1, 1, &next);
    Tcl_Size count;
    Tcl_Obj **elements;
    Tcl_ListObjGetElements(NULL, words, &count, &elements);
    int code = EkvarNextObjCmd(NULL, interp, count, elements);
    Tcl_DecrRefCount(words);
    if (code != TCL_OK) {
        return code;
    }
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("c(%s %s)", Tcl_GetString(objv[0]), Tcl_GetStringResult(interp)));
    return TCL_OK;
}

static void CountDeletion(ClientData cd)
{
    (void) cd;
    methodDeletions++;
}

/* ---- subcommands ---- */

/* Facts about the layout of the table, as a key/value list. */
static int TableCmd(Tcl_Interp *interp)
{
    const EkvarStubs *t = ekvarStubsPtr;
    Tcl_Obj *list = Tcl_NewListObj(0, NULL);
    AppendPair(list, "magic", t->magic == (int) TCL_STUB_MAGIC);
    AppendPair(list, "internalMagic", ekvarIntStubsPtr != NULL && ekvarIntStubsPtr->magic == (int) TCL_STUB_MAGIC);
    AppendPair(list, "internalHooks", ekvarIntStubsPtr != NULL && ekvarIntStubsPtr->hooks != NULL);
    AppendPair(list, "reservedNull", t->reserved1 == NULL && t->reserved3 == NULL && t->reserved7 == NULL &&
                                         t->reserved18 == NULL);
    AppendPair(list, "createSame", t->ekvarCreateObject == t->ekvarCreateClass);
    AppendPair(list, "traceSlot", t->ekvar_TraceObjCmd == CommandProc(interp, "::ekvar::trace"));
    AppendPair(list, "nextSlot", t->ekvarNextObjCmd == CommandProc(interp, "::ekvar::next"));
    /* Every slot that is not reserved holds a function. */
    const void *const *slots = (const void *const *) &t->ekvar_Init;
    int filled = 0;
    for (int i = 0; i < EKVAR_STUB_SLOTS; i++) {
        filled += slots[i] != NULL;
    }
    AppendPair(list, "filled", filled);
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

/* Runs the slot of Ekvar_Init in the child interpreter of that name. */
static int InitCmd(Tcl_Interp *interp, Tcl_Obj *childName)
{
    Tcl_Interp *child = Tcl_GetSlave(interp, Tcl_GetString(childName));
    if (child == NULL) {
        return TCL_ERROR;
    }
    int code = ekvarStubsPtr->ekvar_Init(child);
    Tcl_Obj *answer[2] = {Tcl_NewIntObj(code), Tcl_GetObjResult(child)};
    Tcl_SetObjResult(interp, Tcl_NewListObj(2, answer));
    return TCL_OK;
}

/* {object class isclass}: what the three lookups make of a name. */
static int LookupCmd(Tcl_Interp *interp, Tcl_Obj *name)
{
    EkvarObject *obj = EkvarGetObject(interp, Tcl_GetString(name));
    Tcl_Obj *answer[3] = {Tcl_NewBooleanObj(obj != NULL),
                          Tcl_NewBooleanObj(EkvarGetClass(interp, Tcl_GetString(name)) != NULL),
                          Tcl_NewBooleanObj(EkvarIsClass(interp, (ClientData) obj) != NULL)};
    Tcl_SetObjResult(interp, Tcl_NewListObj(3, answer));
    return TCL_OK;
}

static int CreateCmd(Tcl_Interp *interp, Tcl_Obj *className, Tcl_Obj *name, int asClass)
{
    EkvarClass *cl = ClassArg(interp, className);
    if (cl == NULL) {
        return TCL_ERROR;
    }
    return asClass ? EkvarCreateClass(interp, name, cl) : EkvarCreateObject(interp, name, cl);
}

static int DeleteCmd(Tcl_Interp *interp, Tcl_Obj *name)
{
    EkvarObject *obj = ObjectArg(interp, name);
    if (obj == NULL) {
        return TCL_ERROR;
    }
    EkvarClass *cl = EkvarIsClass(interp, (ClientData) obj);
    return cl ? EkvarDeleteClass(interp, cl) : EkvarDeleteObject(interp, obj);
}

/* addmethod object|class receiver name record|frame|next */
static int AddMethodCmd(Tcl_Interp *interp, Tcl_Obj *const objv[])
{
    const char *kind = Tcl_GetString(objv[5]);
    Tcl_ObjCmdProc *proc = strcmp(kind, "next") == 0 ? NextCallingMethod : RecordingMethod;
    ClientData cd = strcmp(kind, "record") == 0 ? NULL : EKVAR_PASS_OBJECT_AS_CLIENTDATA;
    const char *name = Tcl_GetString(objv[4]);
    if (strcmp(Tcl_GetString(objv[2]), "class") == 0) {
        EkvarClass *cl = ClassArg(interp, objv[3]);
        if (cl == NULL) {
            return TCL_ERROR;
        }
        EkvarAddIMethod(interp, cl, name, proc, cd, CountDeletion);
    } else {
        EkvarObject *obj = ObjectArg(interp, objv[3]);
        if (obj == NULL) {
            return TCL_ERROR;
        }
        EkvarAddPMethod(interp, obj, name, proc, cd, CountDeletion);
    }
    return TCL_OK;
}

/* removemethod object|class receiver name -> the int the table answers */
static int RemoveMethodCmd(Tcl_Interp *interp, Tcl_Obj *const objv[])
{
    const char *name = Tcl_GetString(objv[4]);
    int result;
    if (strcmp(Tcl_GetString(objv[2]), "class") == 0) {
        EkvarClass *cl = ClassArg(interp, objv[3]);
        if (cl == NULL) {
            return TCL_ERROR;
        }
        result = EkvarRemoveIMethod(interp, cl, name);
    } else {
        EkvarObject *obj = ObjectArg(interp, objv[3]);
        if (obj == NULL) {
            return TCL_ERROR;
        }
        result = EkvarRemovePMethod(interp, obj, name);
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(result));
    return TCL_OK;
}

/* Answers a variable operation's value, or fails with Tcl's message. */
static int VarResult(Tcl_Interp *interp, Tcl_Obj *value)
{
    if (value == NULL) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, value);
    return TCL_OK;
}

/* setvar obj name value | getvar obj name | setvar2 obj n1 n2 value |
 * getvar2 obj n1 n2 | unsetvar obj n1 ?n2? | instvar obj name ?local? */
static int VariableCmd(Tcl_Interp *interp, const char *op, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *obj = ObjectArg(interp, objv[2]);
    if (obj == NULL) {
        return TCL_ERROR;
    }
    if (strcmp(op, "setvar") == 0 && objc == 5) {
        return VarResult(interp, EkvarOSetInstVar(obj, interp, objv[3], objv[4], TCL_LEAVE_ERR_MSG));
    }
    if (strcmp(op, "getvar") == 0 && objc == 4) {
        return VarResult(interp, EkvarOGetInstVar(obj, interp, objv[3], TCL_LEAVE_ERR_MSG));
    }
    if (strcmp(op, "setvar2") == 0 && objc == 6) {
        return VarResult(interp, EkvarOSetInstVar2(obj, interp, objv[3], objv[4], objv[5], TCL_LEAVE_ERR_MSG));
    }
    if (strcmp(op, "getvar2") == 0 && objc == 5) {
        return VarResult(interp, EkvarOGetInstVar2(obj, interp, objv[3], objv[4], TCL_LEAVE_ERR_MSG));
    }
    if (strcmp(op, "unsetvar") == 0 && (objc == 4 || objc == 5)) {
        return EkvarUnsetInstVar2(obj, interp, Tcl_GetString(objv[3]), objc == 5 ? Tcl_GetString(objv[4]) : NULL,
                                  TCL_LEAVE_ERR_MSG);
    }
    if (strcmp(op, "instvar") == 0 && (objc == 4 || objc == 5)) {
        return EkvarInstVar(interp, obj, Tcl_GetString(objv[3]), objc == 5 ? Tcl_GetString(objv[4]) : NULL);
    }
    Tcl_WrongNumArgs(interp, 2, objv, "obj name ?...?");
    return TCL_ERROR;
}

/* call obj method ?arg ...? */
static int CallCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *obj = ObjectArg(interp, objv[2]);
    if (obj == NULL) {
        return TCL_ERROR;
    }
    int count = objc - 4;
    return EkvarCallMethodWithArgs((ClientData) obj, interp, objv[3], count > 0 ? objv[4] : NULL, count,
                                   objv + 5, 0);
}

/* clientdata object|class name ?integer? -> the stored integer or "none" */
static int ClientDataCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    int onClass = strcmp(Tcl_GetString(objv[2]), "class") == 0;
    EkvarObject *obj = NULL;
    EkvarClass *cl = NULL;
    if (onClass ? (cl = ClassArg(interp, objv[3])) == NULL : (obj = ObjectArg(interp, objv[3])) == NULL) {
        return TCL_ERROR;
    }
    if (objc == 5) {
        int value;
        if (Tcl_GetIntFromObj(interp, objv[4], &value) != TCL_OK) {
            return TCL_ERROR;
        }
        ClientData data = (ClientData) (intptr_t) value;
        if (onClass) {
            EkvarSetClassClientData(cl, data);
        } else {
            EkvarSetObjClientData(obj, data);
        }
    }
    ClientData data = onClass ? EkvarGetClassClientData(cl) : EkvarGetObjClientData(obj);
    Tcl_SetObjResult(interp, data ? Tcl_NewIntObj((int) (intptr_t) data) : Tcl_NewStringObj("none", -1));
    return TCL_OK;
}

/* error <kind> ?arg ...?: the reporting function's code and message. */
static int ErrorCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    const char *kind = Tcl_GetString(objv[2]);
    const char *a = objc > 3 ? Tcl_GetString(objv[3]) : NULL;
    const char *b = objc > 4 ? Tcl_GetString(objv[4]) : NULL;
    const char *c = objc > 5 ? Tcl_GetString(objv[5]) : NULL;
    if (strcmp(kind, "msg") == 0 && a) {
        return EkvarErrMsg(interp, a, TCL_VOLATILE);
    }
    if (strcmp(kind, "varmsg") == 0) {
        return EkvarVarErrMsg(interp, a, b, c, NULL);
    }
    if (strcmp(kind, "argcnt") == 0) {
        return EkvarObjErrArgCnt(interp, objc > 3 && *a ? objv[3] : NULL, b && *b ? b : NULL);
    }
    if (strcmp(kind, "badval") == 0 && c) {
        return EkvarErrBadVal(interp, a, b, c);
    }
    if (strcmp(kind, "badval_") == 0 && b) {
        return EkvarErrBadVal_(interp, a, b);
    }
    if (strcmp(kind, "type") == 0 && b) {
        return EkvarObjErrType(interp, objv[3], b);
    }
    if (strcmp(kind, "inproc") == 0 && c) {
        /* The message stays; the error information gains the method line. */
        Tcl_SetObjResult(interp, Tcl_NewStringObj("boom", -1));
        return EkvarErrInProc(interp, objv[3], *b ? objv[4] : NULL, c);
    }
    if (strcmp(kind, "deprecated") == 0 && a) {
        EkvarDeprecatedMsg(a, b);
        return TCL_OK;
    }
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad error kind or arguments: %s", kind));
    return TCL_ERROR;
}

static int DumpCmd(Tcl_Interp *interp, Tcl_Obj *which)
{
    return strcmp(Tcl_GetString(which), "stack") == 0 ? EkvarStackDump(interp) : EkvarCallStackDump(interp);
}

static int StubTestCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    (void) cd;
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "subcommand ?arg ...?");
        return TCL_ERROR;
    }
    const char *sub = Tcl_GetString(objv[1]);
    if (strcmp(sub, "table") == 0 && objc == 2) return TableCmd(interp);
    if (strcmp(sub, "init") == 0 && objc == 3) return InitCmd(interp, objv[2]);
    if (strcmp(sub, "lookup") == 0 && objc == 3) return LookupCmd(interp, objv[2]);
    if (strcmp(sub, "create") == 0 && objc == 4) return CreateCmd(interp, objv[2], objv[3], 0);
    if (strcmp(sub, "createclass") == 0 && objc == 4) return CreateCmd(interp, objv[2], objv[3], 1);
    if (strcmp(sub, "delete") == 0 && objc == 3) return DeleteCmd(interp, objv[2]);
    if (strcmp(sub, "addmethod") == 0 && objc == 6) return AddMethodCmd(interp, objv);
    if (strcmp(sub, "removemethod") == 0 && objc == 5) return RemoveMethodCmd(interp, objv);
    if (strcmp(sub, "deletions") == 0 && objc == 2) {
        Tcl_SetObjResult(interp, Tcl_NewIntObj(methodDeletions));
        return TCL_OK;
    }
    if (strstr(sub, "var") != NULL && objc >= 4) return VariableCmd(interp, sub, objc, objv);
    if (strcmp(sub, "call") == 0 && objc >= 4) return CallCmd(interp, objc, objv);
    if (strcmp(sub, "clientdata") == 0 && (objc == 4 || objc == 5)) return ClientDataCmd(interp, objc, objv);
    if (strcmp(sub, "requirens") == 0 && objc == 3) {
        EkvarObject *obj = ObjectArg(interp, objv[2]);
        if (obj == NULL) {
            return TCL_ERROR;
        }
        EkvarRequireObjNamespace(interp, obj);
        return TCL_OK;
    }
    if (strcmp(sub, "error") == 0 && objc >= 3) return ErrorCmd(interp, objc, objv);
    if (strcmp(sub, "dump") == 0 && objc == 3) return DumpCmd(interp, objv[2]);
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad stubtest call: %s with %d words", sub, objc));
    return TCL_ERROR;
}

int Ekvarstubtest_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, TCL_VERSION, 0) == NULL) {
        return TCL_ERROR;
    }
    if (Ekvar_InitStubs(interp, "1.1", 0) == NULL) {
        return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "stubtest", StubTestCmd, NULL, NULL);
    return Tcl_PkgProvide(interp, "ekvarstubtest", "1.0");
}
