/*
 * copy.cpp --
 *
 *	Copying the commands and variables of one namespace or object into
 *	another (::ekvar::namespace_copycmds, ::ekvar::namespace_copyvars), as
 *	object copying builds on, and ::ekvar::interp, which creates child
 *	interpreters that already contain the object system.
 */

#include <string>
#include <vector>

#include "copy.h"
#include "procs.h"
#include "alias.h"
#include "assertions.h"
#include "dispatch.h"
#include "errors.h"
#include "forward.h"
#include "state.h"
#include "invoke.h"
#include "nonpos.h"
#include "objref.h"
#include "pool.h"
#include "values.h"
#include "records.h"
#include "tclinternals.h"

namespace ekvar {

namespace {

// Copies one namespace's contents into another and prepares child interpreters. The command copier
// first collects names, then resolves both namespaces and the command again for each one: scripted
// methods are redefined through their target's own `proc` or `instproc`, plain procedures through
// a `proc` script, and compiled commands through a new record, an alias or shared client data. The
// variable copier likewise gathers held values before it writes any of them, either through an
// object's `set` method or directly as Tcl variables. The interpreter command runs Tcl's own one
// and then initialises the object system in a child just created.
constexpr char kClassesPrefix[] = "::ekvar::classes";
// The terminating NUL counts in sizeof, so one is taken off: the prefix has 16 characters. Adding
// 16 to the full name "::ekvar::classes::Foo" leaves "::Foo", the name of the class that owns this
// method namespace.
constexpr size_t kClassesPrefixLength = sizeof kClassesPrefix - 1;

// The global namespace's full name already ends in its separator, so "::" and "x" give "::x",
// while "::a" and "x" give "::a::x".
std::string FullName(Tcl_Namespace *ns, const std::string &simple)
{
    std::string prefix = ns->fullName;
    return (prefix == "::" ? prefix : prefix + "::") + simple;
}

/* The argument list of a procedure with its defaults, as `proc` takes it. */
Tcl_Obj *ArgumentList(Proc *proc)
{
    // The list is returned without a reference, so callers put it into an ObjRef, which frees it
    // after use. An argument a and an argument b with default 1 give {a {b 1}}.
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (const tcl::ProcArgument &arg : tcl::ProcArguments(proc)) {
        if (arg.defaultValue != nullptr) {
            Tcl_Obj *pair[2] = {arg.name, arg.defaultValue};
            Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(2, pair));
        } else {
            Tcl_ListObjAppendElement(nullptr, list, arg.name);
        }
    }
    return list;
}

/* A method body without the commands the system put in front of it. */
const char *MethodBody(Proc *proc) { return WrittenMethodBody(Tcl_GetString(tcl::ProcBody(proc))); }

/* Defines the method again on the target with `proc` or `instproc`. */
int CopyMethod(Tcl_Interp *interp, Tcl_Namespace *from, Tcl_Namespace *to, const std::string &name, Proc *proc)
{
    // The source namespace's name decides the kind of method: below the classes prefix it holds a
    // class's instance methods, elsewhere the per-object methods of the object with the
    // namespace's name. This settles where assertions and non-positional arguments are looked up,
    // and whether `instproc` or `proc` defines the copy.
    bool isClass = std::strncmp(from->fullName, kClassesPrefix, kClassesPrefixLength) == 0;
    AssertionStore *store = nullptr;
    Tcl_HashTable *nonposTable = nullptr;
    if (isClass) {
        EkvarClass *cl = FindClassByName(interp, from->fullName + kClassesPrefixLength);
        if (cl == nullptr) {
            return KindError(interp, "COPY", "No class for inst - assertions", nullptr);
        }
        store = cl->classExtras ? cl->classExtras->assertions : nullptr;
        nonposTable = cl->instNonposArgsTable;
    } else {
        EkvarObject *obj = FindObjectByName(interp, from->fullName);
        if (obj == nullptr) {
            return KindError(interp, "COPY", "No object for assertions", nullptr);
        }
        store = obj->extras ? obj->extras->assertions : nullptr;
        nonposTable = NonposArgsTableOf(obj);
    }
    // Each word holds a reference until the call below has returned; the plain pointer array
    // passed to Tcl owns nothing, so this vector must outlive it.
    std::vector<ObjRef> words;
    // For a class the target is the class itself, not its method namespace:
    // "::ekvar::classes::Bar" becomes "::Bar". The minimum keeps the pointer inside a name shorter
    // than the prefix, where it ends up on the terminating NUL.
    const char *target = isClass ? to->fullName + std::min(std::strlen(to->fullName), kClassesPrefixLength)
                                 : to->fullName;
    words.emplace_back(Tcl_NewStringObj(target, -1));
    words.emplace_back(Tcl_NewStringObj(isClass ? "instproc" : "proc", -1));
    words.emplace_back(Tcl_NewStringObj(name.c_str(), -1));
    // A method with non-positional arguments takes two words here, their specification and the
    // ordinary arguments, where other methods take a single list. The body has to follow whichever
    // form was added.
    if (NonposArgsDefinition *def = FindNonposArgsDefinition(nonposTable, name.c_str())) {
        words.emplace_back(FormatNonposArgs(interp, def->nonposSpecs));
        words.emplace_back(def->ordinaryArgs);
    } else {
        words.emplace_back(ArgumentList(proc));
    }
    words.emplace_back(Tcl_NewStringObj(MethodBody(proc), -1));
    Tcl_Obj *pre = nullptr;
    Tcl_Obj *post = nullptr;
    // The conditions go last and as a pair, so a method without stored conditions is defined
    // without either word.
    if (store != nullptr && MethodConditions(store, name.c_str(), &pre, &post)) {
        words.emplace_back(pre);
        words.emplace_back(post);
    }
    std::vector<Tcl_Obj *> command;
    for (const ObjRef &w : words) {
        command.push_back(w.get());
    }
    Tcl_EvalObjv(interp, static_cast<int>(command.size()), command.data(), 0);
    return TCL_OK;
}

/* A command written in C: forwarders and object-scope aliases get records of
 * their own; commands that own their client data (a delete callback frees it:
 * interpreter aliases, ensembles, other packages' commands) become aliases of
 * the source, which stop working when it goes instead of reaching freed data;
 * other commands share their client data. */
int CopyCompiledCommand(Tcl_Interp *interp, Tcl_Command source, const std::string &sourceName,
                        const std::string &target)
{
    Tcl_ObjCmdProc *proc = tcl::CommandObjProc(source);
    ClientData cd = tcl::CommandObjClientData(source);
    // This kind and forwarders are tested before the delete callback is looked at: object-scope
    // aliases have one themselves and would otherwise end up as interpreter aliases of the source.
    if (proc == ObjectScopeAliasProc) {
        ObjectScopeAlias *alias = AllocZeroed<ObjectScopeAlias>();
        *alias = *static_cast<ObjectScopeAlias *>(cd);
        // The structure copy duplicated pointers without taking references. The object and the
        // definer are cleared because the source's hold on its definer is not the copy's; the
        // spare value and the target command each get a reference of their own below, so that
        // either record can go first.
        alias->object = nullptr; /* invocation names the receiver */
        alias->definer = nullptr;
        if (alias->spare != nullptr) {
            Tcl_IncrRefCount(alias->spare);
        }
        tcl::CommandPreserve(alias->target);
        Tcl_NRCreateCommand(interp, target.c_str(), proc, ObjectScopeAliasNR, alias, ObjectScopeAliasFree);
        return TCL_OK;
    }
    if (proc == ForwardDispatch) {
        CloneForwardCommand(interp, source, target.c_str());
        return TCL_OK;
    }
    /* In a safe interpreter, a copy that shared the procedure would keep a
     * command reachable that the parent hides later; an alias follows the
     * source's name into hiding.  The system's own commands stay shared. */
    bool hideable = Tcl_IsSafe(interp) && !IsSystemProcedure(proc);
    if (tcl::CommandDeleteProc(source) != nullptr || hideable) {
        return Tcl_CreateAliasObj(interp, target.c_str(), interp, sourceName.c_str(), 0, nullptr);
    }
    // Only commands without a delete callback get here, so the copy has none either and both
    // commands can use the same client data. A non-recursive procedure is carried over so that the
    // copy also runs without nesting Tcl's evaluation.
    if (Tcl_ObjCmdProc *nreProc = tcl::CommandNreProc(source)) {
        Tcl_NRCreateCommand(interp, target.c_str(), proc, nreProc, cd, nullptr);
    } else {
        Tcl_CreateObjCommand(interp, target.c_str(), proc, cd, nullptr);
    }
    return TCL_OK;
}

} // namespace

// Handles `namespace_copycmds fromNs toNs`. Commands already copied stay in place when a later one
// fails.
int NamespaceCopyCmdsObjCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        return EkvarObjErrArgCnt(interp, nullptr, "namespace_copycmds fromNs toNs");
    }
    Tcl_Namespace *from = Tcl_FindNamespace(interp, Tcl_GetString(objv[1]), nullptr, 0);
    // A missing source counts as having nothing to copy and succeeds, even if the destination is
    // missing too; a missing destination alone is an error.
    if (from == nullptr) {
        return TCL_OK;
    }
    Tcl_Namespace *to = Tcl_FindNamespace(interp, Tcl_GetString(objv[2]), nullptr, 0);
    if (to == nullptr) {
        return KindError(interp, "COPY", "CopyCmds: Destination namespace ", Tcl_GetString(objv[2]), " does not exist",
                              nullptr);
    }
    // Names are kept as strings because the loop below deletes and defines commands, which can run
    // scripts: a hash search over a changing table, or a namespace pointer held across such a
    // script, could become invalid.
    std::string fromName = from->fullName;
    std::string toName = to->fullName;
    std::vector<std::string> names;
    Tcl_HashTable *table = tcl::NamespaceCommandTable(from);
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(table, &search); h != nullptr; h = Tcl_NextHashEntry(&search)) {
        names.emplace_back(static_cast<const char *>(Tcl_GetHashKey(table, h)));
    }
    for (const std::string &name : names) {
        // Either namespace may have been deleted during the previous round. The copy then ends
        // quietly with what it has done so far.
        from = Tcl_FindNamespace(interp, fromName.c_str(), nullptr, TCL_GLOBAL_ONLY);
        to = Tcl_FindNamespace(interp, toName.c_str(), nullptr, TCL_GLOBAL_ONLY);
        if (from == nullptr || to == nullptr) {
            break;
        }
        std::string source = FullName(from, name);
        std::string target = FullName(to, name);
        if (Tcl_Command existing = Tcl_FindCommand(interp, target.c_str(), nullptr, TCL_GLOBAL_ONLY)) {
            // An object already at the target name is kept and the source command skipped; any
            // other command there is deleted to make room.
            if (FindObjectByName(interp, target.c_str()) != nullptr) {
                continue;
            }
            Tcl_DeleteCommandFromToken(interp, existing);
        }
        // The source is looked up only after that deletion, whose traces may have removed it, so
        // the token is fresh when it is used.
        Tcl_Command cmd = Tcl_FindCommand(interp, source.c_str(), nullptr, TCL_GLOBAL_ONLY);
        if (cmd == nullptr) {
            return KindError(interp, "COPY", "can't copy \"", source.c_str(), "\": command doesn't exist", nullptr);
        }
        if (tcl::CommandObjProc(cmd) == ObjectCommandProc) {
            /* Objects, also those whose deletion has begun, are copied by
             * their own copy; sharing the record would leave a dangling one. */
            continue;
        }
        if (Proc *proc = tcl::ProcOfCommand(cmd)) {
            // Methods run through the object system's own procedure and may carry assertions and
            // non-positional arguments, which a plain `proc` cannot express; ordinary Tcl
            // procedures take the other branch.
            if (tcl::CommandObjProc(cmd) == State(interp)->objInterpProc) {
                if (CopyMethod(interp, from, to, name, proc) != TCL_OK) {
                    return TCL_ERROR;
                }
            } else {
                ObjRef args(ArgumentList(proc));
                std::string script = "proc " + target + " {" + Tcl_GetString(args) + "} {\n" + MethodBody(proc) + "}";
                Tcl_Eval(interp, script.c_str());
            }
            continue;
        }
        if (CopyCompiledCommand(interp, cmd, source, target) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    // Definitions and deletions leave their own results behind; the command answers with an empty
    // one.
    Tcl_ResetResult(interp);
    return TCL_OK;
}

namespace {

/* Copies one variable: into an object through its `set` method, or as a Tcl variable. */
int CopyValue(Tcl_Interp *interp, bool objectMode, const std::string &dest, Tcl_Obj *name, Tcl_Obj *element,
              Tcl_Obj *value)
{
    // Going through `set` makes the object resolve the name itself, so the target needs no
    // namespace. An element is written in Tcl's array form: name "a" and element "k" become
    // "a(k)".
    if (objectMode) {
        std::string varName = Tcl_GetString(name);
        if (element != nullptr) {
            varName += std::string("(") + Tcl_GetString(element) + ")";
        }
        Tcl_Obj *words[4] = {Tcl_NewStringObj(dest.c_str(), -1), Tcl_NewStringObj("set", 3),
                             Tcl_NewStringObj(varName.c_str(), -1), value};
        // The new words have no other owner, so holding the list also frees them afterwards.
        // Evaluating a list keeps each word whole, whatever spaces or brackets the value contains.
        ObjRef command(Tcl_NewListObj(4, words));
        return Tcl_EvalObjEx(interp, command, 0);
    }
    std::string full = dest + "::" + Tcl_GetString(name);
    Tcl_SetVar2Ex(interp, full.c_str(), element ? Tcl_GetString(element) : nullptr, value, TCL_GLOBAL_ONLY);
    return TCL_OK;
}

} // namespace

int NamespaceCopyVarsObjCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        return EkvarObjErrArgCnt(interp, nullptr, "namespace_copyvars fromNs toNs");
    }
    Tcl_HashTable *table = nullptr;
    std::string dest;
    bool objectMode;
    // A source that is a namespace is read from that namespace's variable table, including an
    // object that has one. The source alone then selects the mode: if it belongs to an object, the
    // destination is written through `set`.
    if (Tcl_Namespace *from = Tcl_FindNamespace(interp, Tcl_GetString(objv[1]), nullptr, 0)) {
        Tcl_Namespace *to = Tcl_FindNamespace(interp, Tcl_GetString(objv[2]), nullptr, 0);
        if (to == nullptr) {
            return KindError(interp, "COPY", "CopyVars: Destination namespace ", Tcl_GetString(objv[2]),
                                  " does not exist", nullptr);
        }
        table = tcl::NamespaceVarTable(from);
        dest = to->fullName;
        objectMode = FindObjectByName(interp, from->fullName) != nullptr;
    } else {
        // Without a namespace of that name, the source must be an object that keeps its variables
        // in its private table, and the destination must be an object too.
        EkvarObject *source = FindObjectByName(interp, Tcl_GetString(objv[1]));
        if (source == nullptr) {
            return KindError(interp, "COPY", "CopyVars: Origin object/namespace ", Tcl_GetString(objv[1]),
                                  " does not exist", nullptr);
        }
        EkvarObject *target = FindObjectByName(interp, Tcl_GetString(objv[2]));
        if (target == nullptr) {
            return KindError(interp, "COPY", "CopyVars: Destination object/namespace ", Tcl_GetString(objv[2]),
                                  " does not exist", nullptr);
        }
        table = source->privateVars;
        dest = ObjectName(target);
        objectMode = true;
    }
    // An object without a variable table has nothing to copy.
    if (table == nullptr) {
        return TCL_OK;
    }
    /* Values are collected first: the copies may run traces that change the source. */
    struct Item {
        ObjRef name, element, value;
    };
    std::vector<Item> items;
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(table, &search); h != nullptr; h = Tcl_NextHashEntry(&search)) {
        Tcl_Var var = tcl::VarOfHashEntry(h);
        // Links refer to variables that live elsewhere, and undefined entries have no value, so
        // neither is copied.
        if (tcl::VarIsLink(var) || tcl::VarIsUndefined(var)) {
            continue;
        }
        Tcl_Obj *name = tcl::VarNameOfHashEntry(h);
        // Arrays are flattened to one item per element with a value: a scalar x of 1 and an array
        // a with k set to 2 give (x, none, 1) and (a, k, 2). An array without such elements leaves
        // no item and is not created at the destination.
        if (Tcl_HashTable *elements = tcl::VarArrayTable(var)) {
            Tcl_HashSearch elementSearch;
            for (Tcl_HashEntry *e = Tcl_FirstHashEntry(elements, &elementSearch); e != nullptr;
                 e = Tcl_NextHashEntry(&elementSearch)) {
                if (Tcl_Obj *value = tcl::VarScalarValue(tcl::VarOfHashEntry(e))) {
                    items.push_back({ObjRef(name), ObjRef(tcl::VarNameOfHashEntry(e)), ObjRef(value)});
                }
            }
        } else if (Tcl_Obj *value = tcl::VarScalarValue(var)) {
            items.push_back({ObjRef(name), ObjRef(), ObjRef(value)});
        }
    }
    int result = TCL_OK;
    for (const Item &item : items) {
        int code = CopyValue(interp, objectMode, dest, item.name, item.element.get(), item.value);
        if (objectMode) {
            result = code;
        }
    }
    return result;
}

int InterpObjCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    std::vector<Tcl_Obj *> words(objv, objv + objc);
    // Only the command word is exchanged, for the name kept in the runtime state; the other words
    // reach Tcl's command unchanged, and its result or error stands as the answer.
    words[0] = GlobalName(interp, NAME_INTERP);
    if (Tcl_EvalObjv(interp, objc, words.data(), 0) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc > 1 && std::strcmp(Tcl_GetString(objv[1]), "create") == 0) {
        /* Without a name Tcl chose one and answered it.  A safe
         * interpreter's children are safe: Tcl makes them so. */
        const char *name = objc > 2 ? Tcl_GetString(objv[2]) : Tcl_GetStringResult(interp);
        // The name may point into this interpreter's result, so the child is looked up before
        // anything can set a new result.
        Tcl_Interp *child = Tcl_GetSlave(interp, name);
        if (child == nullptr) {
            return KindError(interp, "COPY", "Creation of slave interpreter failed", nullptr);
        }
        if (Ekvar_Init(child) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

} // namespace ekvar
