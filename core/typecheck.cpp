/*
 * typecheck.cpp --
 *
 *	Type checks of attributes.  When an attribute is defined, its type is
 *	classified once (`::ekvar::__typecheck compile`): a class, a class of
 *	`string is`, a predicate procedure or a command prefix; a name that is
 *	none of these is refused there and then.  Each new instance then gets
 *	a write trace in C on its variable (`::ekvar::__typecheck attach`)
 *	that tests every written value against the compiled type, without
 *	building a script, and keeps the last accepted value in the trace's own
 *	record, so that a refused value is undone without a visible variable.
 *	A write through the object whose check runs no script is tested before
 *	the store instead, and an object that goes takes its checks off its
 *	variables without Tcl calling each trace.
 */

#include <cstring>

#include "typecheck.h"
#include "errors.h"
#include "hierarchy.h"
#include "objref.h"
#include "pool.h"
#include "records.h"
#include "tclinternals.h"
#include "values.h"

namespace ekvar {

namespace {

thread_local unsigned refusals EKVAR_INITIAL_EXEC = 0;
/* Checks on variables of this thread's interpreters: none, no table to scan. */
thread_local unsigned liveChecks EKVAR_INITIAL_EXEC = 0;

enum class TypeKind { Class, Command };

/* The check of one variable of one instance.  A class type keeps the
 * class's full name; a command type the words to call, the value to come
 * after them. */
struct TypedVariable {
    TypeKind kind;
    bool multivalued;
    bool restoring = false; /* its own unset, while it undoes a write */
    int checking = 0;       /* tests of written values under way */
    bool unset = false;     /* the variable went while a test ran */
    ObjRef type;            /* as the attribute gave it, for messages */
    Vector<ObjRef> words;
    ObjRef accepted;        /* the value to go back to, or none */
    Tcl_Var var = nullptr;  /* the traced variable, whose value it reads */

    TypedVariable() { liveChecks++; }
    TypedVariable(const TypedVariable &) = delete;
    TypedVariable &operator=(const TypedVariable &) = delete;
    ~TypedVariable() { liveChecks--; }
};

constexpr const char *kStringIs = "::tcl::string::is";
constexpr int kTraceFlags = TCL_TRACE_WRITES | TCL_TRACE_UNSETS | TCL_TRACE_RESULT_OBJECT;

/* Whether obj is an object of the class named by the full name. */
bool IsObjectOfClass(Tcl_Interp *interp, Tcl_Obj *value, Tcl_Obj *className)
{
    EkvarObject *obj = nullptr;
    EkvarClass *cl = nullptr;
    return ObjectFromValue(interp, value, &obj) == TCL_OK && obj != nullptr && IsAlive(obj) &&
           obj->cls != nullptr && LookupClass(interp, className, &cl, false) == 0 && ClassInheritsFrom(obj->cls, cl);
}

/* Tcl's own `string is`, a command in C without side effects, when the
 * word names it: it can be called without the evaluation around a call. */
bool NativeStringIs(Tcl_Interp *interp, Tcl_Obj *word, Tcl_CmdInfo *info)
{
    if (std::strcmp(Tcl_GetString(word), kStringIs) != 0) {
        return false;
    }
    Tcl_Command cmd = Tcl_GetCommandFromObj(interp, word);
    return cmd != nullptr && Tcl_GetCommandInfoFromToken(cmd, info) && info->isNativeObjectProc;
}

/* Runs `string is` directly; other commands are called as usual. */
int CallCommand(Tcl_Interp *interp, int objc, Tcl_Obj **objv)
{
    Tcl_CmdInfo info;
    if (NativeStringIs(interp, objv[0], &info)) {
        return info.objProc(info.objClientData, interp, objc, objv);
    }
    return Tcl_EvalObjv(interp, objc, objv, TCL_EVAL_GLOBAL);
}

/* Whether testing a value runs no script, which could see the variable or
 * change it, its object or the check itself, while the value is tested. */
bool TestsWithoutScript(Tcl_Interp *interp, const TypedVariable &tv)
{
    Tcl_CmdInfo info;
    return tv.kind == TypeKind::Class || (tv.words.size() == 2 && NativeStringIs(interp, tv.words[0], &info));
}

/* Tests one value; false with the reason in *reason (one reference held). */
bool Accepts(Tcl_Interp *interp, const TypedVariable &tv, Tcl_Obj *value, Tcl_Obj **reason)
{
    bool ok = false;
    if (tv.kind == TypeKind::Class) {
        ok = IsObjectOfClass(interp, value, tv.words[0]);
    } else {
        int n = static_cast<int>(tv.words.size());
        ObjVector call(n + 1);
        for (int i = 0; i < n; i++) {
            call[i] = tv.words[i];
        }
        call[n] = value;
        int answer = 0;
        if (CallCommand(interp, n + 1, call.data()) != TCL_OK ||
            Tcl_GetBooleanFromObj(interp, Tcl_GetObjResult(interp), &answer) != TCL_OK) {
            *reason = Tcl_GetObjResult(interp);
            Tcl_IncrRefCount(*reason);
            return false;
        }
        ok = answer != 0;
    }
    if (!ok) {
        *reason = Tcl_ObjPrintf("%s is not of type %s", Tcl_GetString(value), Tcl_GetString(tv.type));
        Tcl_IncrRefCount(*reason);
    }
    return ok;
}

/* Tests a written value, element by element for a multi-valued attribute. */
bool AcceptsWritten(Tcl_Interp *interp, const TypedVariable &tv, Tcl_Obj *value, Tcl_Obj **reason)
{
    if (!tv.multivalued) {
        return Accepts(interp, tv, value, reason);
    }
    /* The value may be shared (a literal of some script) and lose its list
     * form to a script the check runs, which would free the elements under
     * this loop: the loop walks a copy of its own, which keeps them. */
    ObjRef list(Tcl_DuplicateObj(value));
    Tcl_Size count;
    Tcl_Obj **elements;
    if (Tcl_ListObjGetElements(interp, list, &count, &elements) != TCL_OK) {
        *reason = Tcl_GetObjResult(interp);
        Tcl_IncrRefCount(*reason);
        return false;
    }
    for (int i = 0; i < count; i++) {
        if (!Accepts(interp, tv, elements[i], reason)) {
            return false;
        }
    }
    return true;
}

char *TypeTrace(ClientData cd, Tcl_Interp *interp, const char *name1, const char *name2, int flags) noexcept;

/* The variable a trace was just put on: it stays where it is until it is
 * unset, which ends the trace. */
Tcl_Var TracedVariable(Tcl_Interp *interp, const char *name, int scope)
{
    ObjRef nameObj(Tcl_NewStringObj(name, -1));
    return tcl::LookupVar(interp, nameObj, nullptr, scope, "set", false);
}

/* Puts back the last accepted value, into the variable itself (the write
 * may come without the object's variable frame); without one the variable
 * goes, and its check comes back for the next write. */
void UndoWrite(Tcl_Interp *interp, TypedVariable *tv, const char *name1, const char *name2, int scope)
{
    /* The accepted value is the variable's; an element refused goes, since
     * no value of its own is kept to put back. */
    if (tv->accepted.get() != nullptr && name2 == nullptr) {
        if (tv->var != nullptr) {
            ObjRef name(Tcl_NewStringObj(name1, -1));
            tcl::WriteVar(interp, tv->var, name, tv->accepted, 0);
        } else {
            Tcl_SetVar2Ex(interp, name1, nullptr, tv->accepted, scope);
        }
        return;
    }
    tv->restoring = true;
    Tcl_UnsetVar2(interp, name1, name2, scope);
    tv->restoring = false;
    if (name2 != nullptr) {
        /* An element went; the trace stays on its array. */
        tv->var = nullptr;
        return;
    }
    Tcl_TraceVar2(interp, name1, nullptr, kTraceFlags | scope, TypeTrace, tv);
    tv->var = TracedVariable(interp, name1, scope);
}

/* The trace left its variable: its record goes with it, or, when a test of
 * a written value unset the variable or destroyed its object, once that
 * test ends. */
void ForgetVariable(ClientData cd)
{
    TypedVariable *tv = static_cast<TypedVariable *>(cd);
    if (tv->checking > 0) {
        tv->unset = true;
    } else if (!tv->restoring) {
        delete tv;
    }
}

char *TypeTrace(ClientData cd, Tcl_Interp *interp, const char *name1, const char *name2, int flags) noexcept
{
    TypedVariable *tv = static_cast<TypedVariable *>(cd);
    if (flags & TCL_TRACE_UNSETS) {
        /* Unsetting an element of an array leaves the array's trace. */
        if (!(flags & TCL_TRACE_DESTROYED)) {
            return nullptr;
        }
        ForgetVariable(tv);
        return nullptr;
    }
    int scope = flags & (TCL_GLOBAL_ONLY | TCL_NAMESPACE_ONLY);
    Tcl_Obj *value = tv->var && !name2 ? tcl::VarScalarValue(tv->var) : Tcl_GetVar2Ex(interp, name1, name2, scope);
    if (value == nullptr) {
        return nullptr;
    }
    ObjRef written(value);
    Tcl_Obj *reason = nullptr;
    /* A predicate is a script: it may unset the variable or destroy its
     * object, and with it this record, which waits until the test ends. */
    tv->checking++;
    bool accepted = AcceptsWritten(interp, *tv, value, &reason);
    tv->checking--;
    if (tv->unset) {
        if (tv->checking == 0) {
            delete tv;
        }
        if (!accepted) {
            refusals++;
        }
        return reinterpret_cast<char *>(reason); /* nothing left to undo */
    }
    if (accepted) {
        tv->accepted.reset(value);
        return nullptr;
    }
    refusals++;
    UndoWrite(interp, tv, name1, name2, scope);
    return reinterpret_cast<char *>(reason); /* Tcl drops the reference */
}

/* "alnum, alpha, ..." as Tcl's `string is` names its classes. */
Tcl_Obj *StringIsClasses(Tcl_Interp *interp)
{
    Tcl_Obj *words[3] = {Tcl_NewStringObj(kStringIs, -1), Tcl_NewStringObj(" ", 1), Tcl_NewObj()};
    for (Tcl_Obj *w : words) {
        Tcl_IncrRefCount(w);
    }
    Tcl_EvalObjv(interp, 3, words, TCL_EVAL_GLOBAL);
    for (Tcl_Obj *w : words) {
        Tcl_DecrRefCount(w);
    }
    const char *message = Tcl_GetString(Tcl_GetObjResult(interp));
    const char *list = std::strstr(message, "must be ");
    return Tcl_NewStringObj(list ? list + 8 : message, -1);
}

int UnknownType(Tcl_Interp *interp, Tcl_Obj *type, Tcl_Obj *attribute)
{
    ObjRef classes(StringIsClasses(interp));
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("unknown type '%s' of attribute %s: a type is a class, a class of "
                                           "string is (%s), the name of a predicate procedure, or a command prefix "
                                           "of several words",
                                           Tcl_GetString(type), Tcl_GetString(attribute), Tcl_GetString(classes)));
    return SetErrorKind(interp, "DEFINITION");
}

bool IsStringIsClass(Tcl_Interp *interp, Tcl_Obj *type)
{
    Tcl_Obj *words[3] = {Tcl_NewStringObj(kStringIs, -1), type, Tcl_NewObj()};
    Tcl_IncrRefCount(words[0]);
    Tcl_IncrRefCount(words[2]);
    bool known = Tcl_EvalObjv(interp, 3, words, TCL_EVAL_GLOBAL) == TCL_OK;
    Tcl_DecrRefCount(words[0]);
    Tcl_DecrRefCount(words[2]);
    Tcl_ResetResult(interp);
    return known;
}

/* The procedure a one-word type names, by its full name or found in the
 * global namespace; a built-in command such as `string` is no predicate. */
Tcl_Command PredicateProcedure(Tcl_Interp *interp, Tcl_Obj *name)
{
    Tcl_Command cmd = Tcl_FindCommand(interp, Tcl_GetString(name), nullptr, TCL_GLOBAL_ONLY);
    if (cmd == nullptr) {
        return nullptr;
    }
    return tcl::ProcOfCommand(tcl::OriginalCommand(cmd)) ? cmd : nullptr;
}

/* compile TYPE ATTRIBUTE: the kind and the words that the checks of the
 * instances use, {class <full name>} or {command <word> ...}. */
int CompileType(Tcl_Interp *interp, Tcl_Obj *type, Tcl_Obj *attribute)
{
    EkvarObject *obj = nullptr;
    if (ObjectFromValue(interp, type, &obj) == TCL_OK && obj != nullptr && IsClass(obj) && IsAlive(obj)) {
        Tcl_Obj *compiled[2] = {Tcl_NewStringObj("class", -1), obj->nameObj};
        Tcl_SetObjResult(interp, Tcl_NewListObj(2, compiled));
        return TCL_OK;
    }
    Tcl_Size count;
    Tcl_Obj **words;
    if (Tcl_ListObjGetElements(interp, type, &count, &words) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(nullptr, result, Tcl_NewStringObj("command", -1));
    if (count > 1) {
        Tcl_ListObjReplace(nullptr, result, 1, 0, count, words);
    } else if (count == 1 && IsStringIsClass(interp, type)) {
        Tcl_ListObjAppendElement(nullptr, result, Tcl_NewStringObj(kStringIs, -1));
        Tcl_ListObjAppendElement(nullptr, result, type);
    } else if (Tcl_Command cmd = count == 1 ? PredicateProcedure(interp, type) : nullptr) {
        Tcl_Obj *name = Tcl_NewObj();
        Tcl_GetCommandFullName(interp, cmd, name);
        Tcl_ListObjAppendElement(nullptr, result, name);
    } else {
        ObjRef drop(result);
        return UnknownType(interp, type, attribute);
    }
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

constexpr int kAttachWords = 7; /* command, attach, var, type, multivalued, kind, first word */

/* attach VAR TYPE MULTIVALUED KIND WORD ?WORD ...?, in the instance's
 * variable scope: puts the check on the variable, which keeps its present
 * value as the one to go back to. */
int AttachCheck(Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[])
{
    int multivalued;
    if (Tcl_GetBooleanFromObj(interp, objv[4], &multivalued) != TCL_OK) {
        return TCL_ERROR;
    }
    const char *kind = Tcl_GetString(objv[5]);
    TypedVariable *tv = new TypedVariable();
    tv->kind = std::strcmp(kind, "class") == 0 ? TypeKind::Class : TypeKind::Command;
    tv->multivalued = multivalued != 0;
    tv->type.reset(objv[3]);
    for (Tcl_Size i = 6; i < objc; i++) {
        tv->words.emplace_back(objv[i]);
    }
    /* The variable, and its value read without running its traces (which
     * would compute an initcmd early); the trace then keeps it in place. */
    Tcl_Var var = tcl::LookupVar(interp, objv[2], nullptr, TCL_LEAVE_ERR_MSG, "set", true);
    if (var == nullptr) {
        delete tv;
        return TCL_ERROR;
    }
    tcl::TraceFoundVar(interp, var, kTraceFlags, TypeTrace, tv);
    tv->var = var;
    tv->accepted.reset(tcl::VarScalarValue(var));
    return TCL_OK;
}

/* Fails the write of a refused value as a write trace that refused it does
 * (TclCallVarTraces), taking the reason's reference. */
void RefuseWrite(Tcl_Interp *interp, Tcl_Obj *name, Tcl_Obj *reason)
{
    ObjRef why(reason);
    Tcl_DecrRefCount(reason);
    Tcl_SetObjResult(interp, reason);
    Tcl_AddErrorInfo(interp, "");
    Tcl_AppendObjToErrorInfo(interp, Tcl_ObjPrintf("\n    (write trace on \"%s\")", Tcl_GetString(name)));
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("can't set \"%s\": %s", Tcl_GetString(name), Tcl_GetString(reason)));
    tcl::LetErrorBeLogged(interp);
    Tcl_SetErrorCode(interp, "TCL", "WRITE", "VARNAME", nullptr);
}

} // namespace

CheckedWrite WriteTypeChecked(Tcl_Interp *interp, Tcl_Var var, Tcl_Obj *name, Tcl_Obj *value) noexcept
{
    auto *tv = static_cast<TypedVariable *>(tcl::SoleVarTrace(interp, var, TypeTrace));
    if (tv == nullptr || tv->var != var || tv->checking > 0 || !tcl::VarTakesStore(var) ||
        !TestsWithoutScript(interp, *tv)) {
        return CheckedWrite::NotHere;
    }
    ObjRef written(value); /* a value without references goes, if refused */
    Tcl_Obj *reason = nullptr;
    if (!AcceptsWritten(interp, *tv, value, &reason)) {
        refusals++;
        RefuseWrite(interp, name, reason);
        return CheckedWrite::Refused;
    }
    tcl::StoreScalar(var, value);
    tv->accepted.reset(value);
    return CheckedWrite::Stored;
}

void DropTypeChecks(Tcl_Interp *interp, Tcl_HashTable *table) noexcept
{
    if (table == nullptr || liveChecks == 0) {
        return;
    }
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(table, &search); h != nullptr; h = Tcl_NextHashEntry(&search)) {
        Tcl_Var var = tcl::VarOfHashEntry(h);
        if (!tcl::VarIsLink(var) && tcl::VarIsTraced(var)) {
            tcl::UntraceFoundVar(interp, var, TypeTrace, ForgetVariable);
        }
    }
}

bool IsTypeCheckAttachment(Tcl_Obj *script) noexcept
{
    static const Tcl_ObjType *listType = Tcl_GetObjType("list");
    Tcl_Size count;
    Tcl_Obj **words;
    return script->typePtr == listType && Tcl_ListObjGetElements(nullptr, script, &count, &words) == TCL_OK &&
           count >= kAttachWords && std::strcmp(Tcl_GetString(words[0]), kTypeCheckCommand) == 0 &&
           std::strcmp(Tcl_GetString(words[1]), "attach") == 0;
}

int RunTypeCheckAttachment(Tcl_Interp *interp, Tcl_Obj *script) noexcept
{
    ObjRef held(script);
    Tcl_Size count;
    Tcl_Obj **words;
    Tcl_ListObjGetElements(nullptr, script, &count, &words);
    return AttachCheck(interp, count, words);
}

unsigned TypeCheckRefusals() noexcept { return refusals; }

bool TypeCheckedOnly(Tcl_Interp *interp, Tcl_Var var) noexcept
{
    auto *tv = static_cast<TypedVariable *>(tcl::SoleVarTrace(interp, var, TypeTrace));
    return tv != nullptr && tv->var == var && tv->accepted.get() != nullptr;
}

int MarkTypeCheckError(Tcl_Interp *interp, unsigned refusalsBefore) noexcept
{
    return refusals != refusalsBefore ? SetErrorKind(interp, "TYPECHECK") : TCL_ERROR;
}

int TypeCheckObjCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    const char *sub = objc > 1 ? Tcl_GetString(objv[1]) : "";
    if (std::strcmp(sub, "compile") == 0 && objc == 4) {
        return CompileType(interp, objv[2], objv[3]);
    }
    if (std::strcmp(sub, "attach") == 0 && objc >= kAttachWords) {
        return AttachCheck(interp, objc, objv);
    }
    return EkvarObjErrArgCnt(interp, objv[0], "compile type attribute | attach var type multivalued kind word ?word ...?");
}

} // namespace ekvar
