/*
 * objinfo.cpp --
 *
 *	The `info` method of every object: its methods with their arguments,
 *	bodies and defaults, its commands, variables, class, parent and
 *	children, mixins, filters and guards, assertions and precedence.  Also
 *	the queries that the class `info` method shares.
 */

#include <string>
#include <tuple>
#include <vector>

#include "objinfo.h"
#include "procs.h"
#include "assertions.h"
#include "classinfo.h"
#include "cmdlist.h"
#include "errors.h"
#include "filters.h"
#include "forward.h"
#include "hierarchy.h"
#include "state.h"
#include "instvars.h"
#include "methods.h"
#include "mixins.h"
#include "nextself.h"
#include "nonpos.h"
#include "objref.h"
#include "pool.h"
#include "values.h"
#include "records.h"
#include "infoquery.h"
#include "tclinternals.h"

namespace ekvar::info {

// Modifiers are looked for only when the word after the option starts with a dash. "--" is counted
// as well and ends the search, which lets a pattern begin with a dash: "info filter -order -- -x"
// counts 2, and the pattern is the word after those two, "-x".
int CountInfoModifiers(int objc, Tcl_Obj *const objv[])
{
    if (objc < 3 || Tcl_GetString(objv[2])[0] != '-') {
        return 0;
    }
    int count = 0;
    for (int i = 2; i < objc; i++) {
        const char *word = Tcl_GetString(objv[i]);
        if (word[0] == '-') {
            count++;
            if (word[1] == '-') {
                break;
            }
        }
    }
    return count;
}

// Searches the m words that CountInfoModifiers counted, starting behind the option name.
bool HasInfoModifier(Tcl_Obj *const objv[], int m, const char *modifier)
{
    for (int i = 2; i < 2 + m; i++) {
        if (std::strcmp(Tcl_GetString(objv[i]), modifier) == 0) {
            return true;
        }
    }
    return false;
}

// Reads the two modifiers that the mixin and filter queries share. A caller without an order
// passes NULL for it, and -order is then not recognised. Modifiers of which none is recognised are
// an error that names the first one; the outputs are set in that case too.
bool ReadGuardsAndOrder(const Call &c, const char *unknownMessage, bool *guards, bool *order)
{
    *guards = c.m > 0 && HasInfoModifier(c.objv, c.m, "-guards");
    bool ordered = order != nullptr && c.m > 0 && HasInfoModifier(c.objv, c.m, "-order");
    if (order != nullptr) {
        *order = ordered;
    }
    if (c.m > 0 && !*guards && !ordered) {
        KindError(c.interp, "INFO", unknownMessage, Tcl_GetString(c.objv[2]), nullptr);
        return false;
    }
    return true;
}

// A pattern with neither character is treated as a name, which lets the callers answer with one
// lookup instead of a walk through the table.
bool IsPlainPattern(const char *pattern)
{
    return std::strchr(pattern, '*') == nullptr && std::strchr(pattern, '[') == nullptr;
}

Call::Call(Tcl_Interp *interp, EkvarObject *receiver, int objc, Tcl_Obj *const objv[])
    : interp(interp), receiver(receiver), objc(objc), objv(objv)
{
    // The count must come first, since the pattern is the word right behind the modifiers. In
    // "info mixin -guards C" m is 1 and the pattern is objv[3].
    m = CountInfoModifiers(objc, objv);
    pattern = objc > 2 + m ? Tcl_GetString(objv[2 + m]) : nullptr;
    noModifier = !(objc > 2 && Tcl_GetString(objv[2])[0] == '-');
}

// Checks the number of words behind the option name. Without modifiers a first word starting with
// a dash is refused outright. With them, the counted modifiers are left out of the sum, so "info
// mixin -guards C" has one word to compare with the limits.
bool Call::accepts(int min, int max, bool modifiers) const
{
    int words = objc - 2;
    if (!modifiers) {
        return noModifier && words >= min && words <= max;
    }
    int rest = objc - 2 - m;
    return rest >= min && rest <= max;
}

// Reports the error under the receiver's name and returns the error code, so that a query can end
// with it directly.
int Call::usage(const char *text) const { return EkvarObjErrArgCnt(interp, receiver->nameObj, text); }

// NULL stands for an empty answer, which lets the queries pass it on when the object lacks the
// part they were asked about.
int Call::answer(Tcl_Obj *value) const
{
    Tcl_SetObjResult(interp, value ? value : Tcl_NewObj());
    return TCL_OK;
}

// A plain name gives itself or the empty string, anything else a list of the matching keys. A
// missing table counts as an empty one.
Tcl_Obj *CollectTableKeys(Tcl_HashTable *table, const char *pattern)
{
    if (pattern != nullptr && IsPlainPattern(pattern)) {
        // Command tables are keyed by strings, variable tables by name objects. The key type
        // decides how an entry is looked up here and how its name is read in the loop below.
        bool found = table != nullptr && (table->keyType == TCL_STRING_KEYS
                                              ? Tcl_FindHashEntry(table, pattern) != nullptr
                                              : tcl::FindVarInTable(table, pattern) != nullptr);
        return Tcl_NewStringObj(found ? pattern : "", -1);
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    if (table == nullptr) {
        return list;
    }
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(table, &search); h != nullptr; h = Tcl_NextHashEntry(&search)) {
        const char *key = table->keyType == TCL_STRING_KEYS ? static_cast<const char *>(Tcl_GetHashKey(table, h))
                                                             : Tcl_GetString(tcl::VarNameOfHashEntry(h));
        if (pattern == nullptr || Tcl_StringMatch(key, pattern)) {
            Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(key, -1));
        }
    }
    return list;
}

namespace {
// Compares length and bytes. It walks the whole list for a new name, so the cost of a listing
// without duplicates grows with the square of its size.
bool ListContainsString(Tcl_Obj *list, const char *text)
{
    Tcl_Size count;
    Tcl_Obj **elements;
    if (Tcl_ListObjGetElements(nullptr, list, &count, &elements) != TCL_OK) {
        return false;
    }
    size_t length = std::strlen(text);
    for (int i = 0; i < count; i++) {
        Tcl_Size elementLength;
        const char *element = Tcl_GetStringFromObj(elements[i], &elementLength);
        if (static_cast<size_t>(elementLength) == length && std::memcmp(element, text, length) == 0) {
            return true;
        }
    }
    return false;
}
} // namespace

// Appends to a list that the caller may already have filled. Methods written in Tcl are told from
// other commands by the procedure that their command runs. With both noProcs and procsOnly nothing
// can match, since each refuses what the other lets through.
void ListMethodNames(Tcl_Interp *interp, Tcl_Obj *list, Tcl_Namespace *ns, const char *pattern, bool noProcs,
                     bool procsOnly, bool noDuplicates, bool forwardersOnly)
{
    if (ns == nullptr) {
        return;
    }
    Tcl_ObjCmdProc *scripted = State(interp)->objInterpProc;
    Tcl_HashTable *table = tcl::NamespaceCommandTable(ns);
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(table, &search); h != nullptr; h = Tcl_NextHashEntry(&search)) {
        const char *key = static_cast<const char *>(Tcl_GetHashKey(table, h));
        if (pattern != nullptr && !Tcl_StringMatch(key, pattern)) {
            continue;
        }
        Tcl_Command cmd = tcl::CommandOfHashEntry(h);
        bool isProc = tcl::CommandObjProc(cmd) == scripted;
        if ((procsOnly && !isProc) || (noProcs && isProc) || (forwardersOnly && !IsForwarder(cmd))) {
            continue;
        }
        // The name is compared with everything in the list so far, including names from earlier
        // calls. A method that is hidden by one listed before is thus shown once, at its first
        // place.
        if (noDuplicates && ListContainsString(list, key)) {
            continue;
        }
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(key, -1));
    }
}

namespace {
// NULL covers three cases alike: no namespace, no such command, and a command that is not a method
// written in Tcl. The callers report them with one message.
Tcl_Command ScriptedMethod(Tcl_Interp *interp, Tcl_Namespace *ns, const char *name)
{
    Tcl_Command cmd = ns ? tcl::FindCommandInTable(ns, name) : nullptr;
    return (cmd && tcl::CommandObjProc(cmd) == State(interp)->objInterpProc) ? cmd : nullptr;
}
} // namespace

// Gives the argument names without their defaults. Methods with non-positional arguments are
// answered by OrdinaryArgNames instead, when ArgsOf finds their definition.
int DescribeProcArgs(Tcl_Interp *interp, Tcl_Namespace *ns, const char *name)
{
    Tcl_Command cmd = ScriptedMethod(interp, ns, name);
    Proc *proc = cmd ? tcl::ProcOfCommand(cmd) : nullptr;
    if (proc == nullptr) {
        return KindError(interp, "INFO", "info args: expected a tcl method name but got '", name, "'", nullptr);
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (const tcl::ProcArgument &arg : tcl::ProcArguments(proc)) {
        Tcl_ListObjAppendElement(nullptr, list, arg.name);
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

int DescribeProcBody(Tcl_Interp *interp, Tcl_Namespace *ns, const char *name)
{
    Tcl_Command cmd = ScriptedMethod(interp, ns, name);
    Proc *proc = cmd ? tcl::ProcOfCommand(cmd) : nullptr;
    if (proc == nullptr) {
        return KindError(interp, "INFO", "info body: expected a tcl method name but got '", name, "'", nullptr);
    }
    // The stored body passes through WrittenMethodBody first, so the answer need not be the text
    // that the proc holds.
    Tcl_SetObjResult(interp, Tcl_NewStringObj(WrittenMethodBody(Tcl_GetString(tcl::ProcBody(proc))), -1));
    return TCL_OK;
}

// Reduces the stored ordinary arguments to their names: {a {b 2} args} gives a b args, as a list
// of exactly two words is taken as a name with its default.
int OrdinaryArgNames(Tcl_Interp *interp, NonposArgsDefinition *def)
{
    Tcl_Size count;
    Tcl_Obj **elements;
    if (Tcl_ListObjGetElements(interp, def->ordinaryArgs, &count, &elements) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < count; i++) {
        Tcl_Size n;
        Tcl_Obj **pair;
        bool isPair = Tcl_ListObjGetElements(nullptr, elements[i], &n, &pair) == TCL_OK && n == 2;
        Tcl_ListObjAppendElement(nullptr, list, isPair ? pair[0] : elements[i]);
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

// Answers in the manner of Tcl's own info default: the variable gets the default and the result is
// 1, or the variable gets the empty string and the result is 0.
int StoreArgDefault(Tcl_Interp *interp, Tcl_Obj *varName, Tcl_Obj *defaultValue)
{
    Tcl_Obj *stored;
    {
        // The variable belongs to the caller of the info method, so it is set while the caller's
        // frame is in place. The block ends the switch of frames before any result is written.
        CallerVarFrame caller(interp);
        stored = Tcl_ObjSetVar2(interp, varName, nullptr, defaultValue ? defaultValue : Tcl_NewObj(), 0);
    }
    // Clears whatever setting the variable left in the result, so that the error below or the 0 or
    // 1 stands alone.
    Tcl_ResetResult(interp);
    if (stored == nullptr) {
        return KindError(interp, "INFO", "couldn't store default value in variable '", Tcl_GetString(varName), "'",
                              nullptr);
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(defaultValue ? 1 : 0));
    return TCL_OK;
}

// An unknown method and an unknown argument end in the same message, as both fall out of the
// search.
int ProcArgDefault(Tcl_Interp *interp, Tcl_Namespace *ns, const char *method, const char *arg, Tcl_Obj *varName)
{
    Tcl_Command cmd = ScriptedMethod(interp, ns, method);
    if (Proc *proc = cmd ? tcl::ProcOfCommand(cmd) : nullptr) {
        for (const tcl::ProcArgument &a : tcl::ProcArguments(proc)) {
            ObjRef name(a.name);
            if (std::strcmp(Tcl_GetString(name), arg) == 0) {
                return StoreArgDefault(interp, varName, a.defaultValue);
            }
        }
    }
    Tcl_ResetResult(interp);
    return KindError(interp, "INFO", "method '", method, "' doesn't exist or doesn't have an argument '", arg, "'",
                          nullptr);
}

// Searches the ordinary arguments of the definition and not its options, so asking for an option
// name ends in the error. A found argument without a default still succeeds, with 0 as the result.
int NonposArgDefault(Tcl_Interp *interp, const char *method, NonposArgsDefinition *def, const char *arg,
                     Tcl_Obj *varName)
{
    Tcl_Size count;
    Tcl_Obj **elements;
    if (Tcl_ListObjGetElements(interp, def->ordinaryArgs, &count, &elements) != TCL_OK) {
        return TCL_ERROR;
    }
    for (int i = 0; i < count; i++) {
        Tcl_Size n;
        Tcl_Obj **words;
        if (Tcl_ListObjGetElements(nullptr, elements[i], &n, &words) == TCL_OK && n >= 1 &&
            std::strcmp(Tcl_GetString(words[0]), arg) == 0) {
            return StoreArgDefault(interp, varName, n == 2 ? words[1] : nullptr);
        }
    }
    Tcl_ResetResult(interp);
    return KindError(interp, "INFO", "method '", method, "' doesn't have an argument '", arg, "'", nullptr);
}

// Children are the objects whose commands live in the object's namespace. Without a namespace
// there can be none, and the answer is empty.
Tcl_Obj *CollectChildObjects(Tcl_Interp *interp, EkvarObject *obj, const char *pattern, bool classesOnly)
{
    if (NamespaceOf(obj) == nullptr) {
        return Tcl_NewObj();
    }
    Tcl_Namespace *ns = NamespaceOf(obj);
    // A name alone is not enough, because a lookup may find an object of the same name in another
    // namespace. Comparing the namespace of the command keeps those out; classesOnly narrows the
    // answer to classes.
    auto isChild = [&](const char *name) -> EkvarObject * {
        EkvarObject *child = FindObjectByName(interp, name);
        if (child == nullptr || child->command == nullptr || (classesOnly && !IsClass(child)) ||
            tcl::CommandNamespace(child->command) != ns) {
            return nullptr;
        }
        return child;
    };
    Tcl_CallFrame frame;
    // Relative names are resolved from the current namespace, so the object's own is made current
    // for the lookups. Both branches below must reach the PopFrame, hence no return in between.
    tcl::PushNamespaceFrame(interp, &frame, ns);
    Tcl_Obj *result;
    if (pattern != nullptr && IsPlainPattern(pattern)) {
        EkvarObject *child = isChild(pattern);
        result = child ? child->nameObj : Tcl_NewObj();
    } else {
        result = Tcl_NewListObj(0, nullptr);
        Tcl_HashTable *table = tcl::NamespaceCommandTable(ns);
        Tcl_HashSearch search;
        for (Tcl_HashEntry *h = Tcl_FirstHashEntry(table, &search); h != nullptr; h = Tcl_NextHashEntry(&search)) {
            const char *key = static_cast<const char *>(Tcl_GetHashKey(table, h));
            if (pattern != nullptr && !Tcl_StringMatch(key, pattern)) {
                continue;
            }
            if (EkvarObject *child = isChild(key)) {
                Tcl_ListObjAppendElement(nullptr, result, child->nameObj);
            }
        }
    }
    tcl::PopFrame(interp);
    return result;
}

namespace {
/* A registration as `-guards` shows it: {name -guard expression}. */
Tcl_Obj *GuardedRegistration(Tcl_Obj *name, CmdList *entry)
{
    // The clientData of a registration holds its guard expression. Callers test it for NULL first,
    // as it goes straight into the list.
    Tcl_Obj *triple[3] = {name, Tcl_NewStringObj("-guard", -1), static_cast<Tcl_Obj *>(entry->clientData)};
    return Tcl_NewListObj(3, triple);
}
} // namespace

// Keeps the order of the registrations. An entry whose command no longer belongs to a class is
// left out, and with guards requested an entry without one still appears as a bare name.
Tcl_Obj *ListClassesOfCmdList(CmdList *list, const char *pattern, bool withGuards)
{
    Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
    for (CmdList *e = list; e != nullptr; e = e->next) {
        EkvarClass *cl = ClassOfCommand(e->cmdPtr);
        if (cl == nullptr || (pattern != nullptr && !Tcl_StringMatch(ObjectName(cl), pattern))) {
            continue;
        }
        if (withGuards && e->clientData != nullptr) {
            Tcl_ListObjAppendElement(nullptr, result, GuardedRegistration(cl->nameObj, e));
        } else {
            Tcl_ListObjAppendElement(nullptr, result, cl->nameObj);
        }
    }
    return result;
}

Tcl_Obj *ListFilters(Tcl_Interp *interp, CmdList *list, const char *pattern, bool withGuards, bool asHandles)
{
    // Guards and handles exclude each other, and guards win: "info filter -guards -order" shows
    // plain names with their guards.
    if (withGuards) {
        asHandles = false;
    }
    Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
    for (CmdList *e = list; e != nullptr; e = e->next) {
        const char *name = Tcl_GetCommandName(interp, e->cmdPtr);
        if (pattern != nullptr && !Tcl_StringMatch(name, pattern)) {
            continue;
        }
        Tcl_Obj *nameObj = Tcl_NewStringObj(name, -1);
        if (withGuards && e->clientData != nullptr) {
            Tcl_ListObjAppendElement(nullptr, result, GuardedRegistration(nameObj, e));
        } else if (asHandles) {
            // In this branch the name object does not go into the list. The holder frees it, while
            // the handle is built from the command's own name.
            ObjRef held(nameObj);
            Tcl_ListObjAppendElement(nullptr, result, MethodHandle(interp, name, e->cmdPtr));
        } else {
            Tcl_ListObjAppendElement(nullptr, result, nameObj);
        }
    }
    return result;
}

// Looks for the name as registered first and then for the command it resolves to, so another
// spelling that leads to the same command is found as well. A registration without a guard
// succeeds with an empty result; a missing one is an error.
int GetGuard(Tcl_Interp *interp, CmdList *list, const char *name)
{
    CmdList *entry = CmdListFindByName(list, name);
    if (entry == nullptr) {
        Tcl_Command cmd = ResolveCommandName(interp, name, nullptr);
        entry = cmd ? CmdListFind(list, cmd) : nullptr;
    }
    if (entry == nullptr) {
        return KindError(interp, "INFO", "info (*)guard: can't find filter/mixin ", name, nullptr);
    }
    Tcl_ResetResult(interp);
    if (entry->clientData != nullptr) {
        Tcl_SetObjResult(interp, static_cast<Tcl_Obj *>(entry->clientData));
    }
    return TCL_OK;
}

// The words are fixed tables and are not derived from the dispatch in ObjectInfoMethod, so a new
// option must be entered here as well to be listed. A class gets the object options followed by
// its own.
Tcl_Obj *ListInfoOptions(bool isClass)
{
    static const char *const kObjectOptions[] = {"vars", "body", "default", "args", "procs", "commands", "class",
                                                 "children", "filter", "filterguard", "forward", "info", "invar",
                                                 "mixin", "methods", "parent", "pre", "post", "precedence"};
    static const char *const kClassOptions[] = {
        "superclass", "subclass", "heritage", "instances", "instcommands", "instprocs", "instdefault", "instbody",
        "instmixin", "instforward", "classchildren", "classparent", "instfilter", "instfilterguard", "instinvar",
        "instpre", "instpost", "parameter"};
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (const char *option : kObjectOptions) {
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(option, -1));
    }
    if (isClass) {
        for (const char *option : kClassOptions) {
            Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(option, -1));
        }
    }
    return list;
}

int ArgsOf(const Call &c, Tcl_HashTable *nonposTable, Tcl_Namespace *ns, const char *usage)
{
    if (!c.accepts(1, 1, false)) {
        return c.usage(usage);
    }
    // A stored definition goes before the proc, because it holds the arguments as declared.
    // Without either a definition or a namespace the answer is empty rather than an error.
    if (NonposArgsDefinition *def = FindNonposArgsDefinition(nonposTable, c.pattern)) {
        return OrdinaryArgNames(c.interp, def);
    }
    return ns ? DescribeProcArgs(c.interp, ns, c.pattern) : c.answer(nullptr);
}

int BodyOf(const Call &c, Tcl_Namespace *ns, const char *usage)
{
    if (!c.accepts(1, 1, false)) {
        return c.usage(usage);
    }
    return ns ? DescribeProcBody(c.interp, ns, c.pattern) : c.answer(nullptr);
}

int DefaultOf(const Call &c, Tcl_HashTable *nonposTable, Tcl_Namespace *ns, const char *usage)
{
    if (!c.accepts(3, 3, false)) {
        return c.usage(usage);
    }
    // The three words are method, argument and variable. The pattern field would give the first of
    // them, and the other two have to be read from the call itself.
    const char *method = Tcl_GetString(c.objv[2]);
    const char *arg = Tcl_GetString(c.objv[3]);
    if (NonposArgsDefinition *def = FindNonposArgsDefinition(nonposTable, method)) {
        return NonposArgDefault(c.interp, method, def, arg, c.objv[4]);
    }
    return ns ? ProcArgDefault(c.interp, ns, method, arg, c.objv[4]) : c.answer(nullptr);
}

// With -definition the answer describes the one named forwarder, and is empty if no name is given.
// Otherwise it lists the names of the forwarders that match.
int ForwardOf(const Call &c, Tcl_Namespace *ns, const char *usage)
{
    if (!c.accepts(0, 1, true)) {
        return c.usage(usage);
    }
    if (ns == nullptr) {
        return c.answer(nullptr);
    }
    if (HasInfoModifier(c.objv, c.m, "-definition")) {
        return c.answer(c.pattern ? ForwardDefinition(c.interp, ns, c.pattern) : nullptr);
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    // Leaves out Tcl methods and asks for forwarders only. No check for duplicates is needed, as
    // names within one namespace are unique.
    ListMethodNames(c.interp, list, ns, c.pattern, true, false, false, true);
    return c.answer(list);
}

int NonposArgsOf(const Call &c, Tcl_HashTable *nonposTable, const char *usage)
{
    if (!c.accepts(1, 1, false)) {
        return c.usage(usage);
    }
    NonposArgsDefinition *def = FindNonposArgsDefinition(nonposTable, c.pattern);
    return c.answer(def ? FormatNonposArgs(c.interp, def->nonposSpecs) : nullptr);
}

int ProcsOf(const Call &c, Tcl_Namespace *ns, const char *usage)
{
    if (!c.accepts(0, 1, false)) {
        return c.usage(usage);
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    // ListMethodNames does nothing for a missing namespace, so the answer is then the empty list.
    ListMethodNames(c.interp, list, ns, c.pattern, false, true, false, false);
    return c.answer(list);
}

int CommandsOf(const Call &c, Tcl_Namespace *ns, const char *usage)
{
    if (!c.accepts(0, 1, false)) {
        return c.usage(usage);
    }
    // Lists every command in the namespace, whether it is a method or a child object. ProcsOf
    // narrows this to Tcl methods.
    return c.answer(ns ? CollectTableKeys(tcl::NamespaceCommandTable(ns), c.pattern) : nullptr);
}

// The flag picks the postcondition or the precondition of the named method. An object or class
// without an assertion store gives an empty answer.
int ConditionOf(const Call &c, AssertionStore *store, bool post, const char *usage)
{
    if (!c.accepts(1, 1, false)) {
        return c.usage(usage);
    }
    return c.answer(store ? FormatMethodCondition(store, Tcl_GetString(c.objv[2]), post) : nullptr);
}

int GuardOf(const Call &c, bool hasList, CmdList *list, const char *usage)
{
    if (!c.accepts(1, 1, false)) {
        return c.usage(usage);
    }
    // Without any registrations to search, the answer is empty. Once there is such a part,
    // GetGuard treats a name that it cannot find as an error.
    return hasList ? GetGuard(c.interp, list, c.pattern) : c.answer(nullptr);
}

} // namespace ekvar::info

namespace ekvar {

namespace {

using namespace info;

/* `info mixin` and `info filter`: the object's registrations or, with
 * -order, the order computed from its own and its classes' registrations. */
struct ChainListing {
    const char *usage;
    const char *unknownModifier;
    // Must run before order, which reads the stored chain that this call brings up to date.
    void (*ensureOrder)(Tcl_Interp *interp, EkvarObject *obj);
    CmdList *(*order)(EkvarObject *obj);
    // A pointer to a member, so that ChainOption can pick the mixins or the filters of an object
    // with the same code.
    CmdList *ObjectExtras::*registrations;
    Tcl_Obj *(*list)(Tcl_Interp *interp, CmdList *list, const char *pattern, bool guards, bool isOrder);
};

// The last parameter has no name because mixins are shown as class names in both forms, while the
// filter listing below uses it to choose handles.
constexpr ChainListing kMixinListing = {
    "info mixin ?-guards? ?-order? ?class?", "info mixin: unknown modifier . ", EnsureMixinOrder,
    MixinOrderOf, &ObjectExtras::mixins,
    [](Tcl_Interp *, CmdList *list, const char *pattern, bool guards, bool) {
        return ListClassesOfCmdList(list, pattern, guards);
    }};

constexpr ChainListing kFilterListing = {
    "info filter ?-guards? ?-order? ?pat?", "info filter: unknown modifier ", EnsureFilterOrder,
    FilterOrderOf, &ObjectExtras::filters,
    [](Tcl_Interp *interp, CmdList *list, const char *pattern, bool guards, bool isOrder) {
        /* an order lists its filters as method handles */
        return ListFilters(interp, list, pattern, guards, isOrder);
    }};

// One body serves both options and the record supplies the differences. The plain form shows just
// what was registered on the object itself, and an object without extras has an empty list.
int ChainOption(const Call &c, EkvarObject *obj, const ChainListing &kind)
{
    if (!c.accepts(0, 1, true)) {
        return c.usage(kind.usage);
    }
    bool order, guards;
    if (!ReadGuardsAndOrder(c, kind.unknownModifier, &guards, &order)) {
        return TCL_ERROR;
    }
    CmdList *list = nullptr;
    if (order) {
        kind.ensureOrder(c.interp, obj);
        list = kind.order(obj);
    } else if (obj->extras != nullptr) {
        list = obj->extras->*kind.registrations;
    }
    return c.answer(kind.list(c.interp, list, c.pattern, guards, order));
}

// Collects in the order own methods, mixins, class and superclasses. As later sources skip names
// already in the list, a name appears at the place that comes first in that order.
int MethodsOption(const Call &c, EkvarObject *obj)
{
    if (!c.accepts(0, 1, true)) {
        return c.usage("info methods ?-noprocs? ?-nocmds? ?-nomixins? ?-incontext? ?pat?");
    }
    bool noProcs = HasInfoModifier(c.objv, c.m, "-noprocs");
    bool noCmds = HasInfoModifier(c.objv, c.m, "-nocmds");
    bool noMixins = HasInfoModifier(c.objv, c.m, "-nomixins");
    bool inContext = HasInfoModifier(c.objv, c.m, "-incontext");
    Tcl_Interp *interp = c.interp;
    ObjRef list(Tcl_NewListObj(0, nullptr));
    // -nocmds is passed as procsOnly, since leaving out the other commands means keeping the Tcl
    // methods. Duplicates need no check here: the list is empty and the names of one namespace
    // differ.
    ListMethodNames(interp, list, NamespaceOf(obj), c.pattern, noProcs, noCmds, false, false);
    if (!noMixins) {
        EnsureMixinOrder(interp, obj);
        if (obj->flags & OBJ_HAS_MIXIN_ORDER) {
            // The order is copied, with references to the classes and guards, before any guard
            // runs. A guard is a script and may change the mixins, which would leave a walk along
            // the live chain on freed entries.
            std::vector<std::pair<RecordRef, ObjRef>> mixins;
            for (CmdList *e = MixinOrderOf(obj); e != nullptr; e = e->next) {
                if (EkvarClass *mixin = ClassOfCommand(e->cmdPtr)) {
                    mixins.emplace_back(std::piecewise_construct, std::forward_as_tuple(mixin),
                                        std::forward_as_tuple(static_cast<Tcl_Obj *>(e->clientData)));
                }
            }
            for (auto &entry : mixins) {
                EkvarClass *mixin = AsClass(entry.first.get());
                // An earlier guard may have destroyed this class. The reference keeps the record
                // readable but does not keep the class alive, so it is tested again before use.
                if (mixin == nullptr || !IsAlive(mixin)) {
                    continue;
                }
                // Guards are tested for -incontext alone, and not while another guard is being
                // evaluated: a guard that asks for the methods could otherwise start itself again
                // without end. In that case the mixins are listed as if unguarded.
                if (inContext && State(interp)->guardCount == 0 && entry.second.get() != nullptr) {
                    // Evaluating the guard overwrites the interpreter's result. It is put back
                    // whether the guard held or not, and a guard that gives anything but TCL_OK
                    // hides the mixin's methods.
                    SavedResult saved(interp);
                    int code = EvaluateGuard(interp, obj, mixin, nullptr, entry.second, true);
                    saved.restore();
                    if (code != TCL_OK) {
                        continue;
                    }
                }
                ListMethodNames(interp, list, mixin->methodNs, c.pattern, noProcs, noCmds, true, false);
            }
        }
    }
    // The precedence list starts from the object's class. An object without a class contributes
    // nothing here, and the list keeps what was found before.
    for (ClassList *cl = obj->cls ? ComputePrecedence(obj->cls) : nullptr; cl != nullptr; cl = cl->next) {
        ListMethodNames(interp, list, cl->cls->methodNs, c.pattern, noProcs, noCmds, true, false);
    }
    return c.answer(list);
}

// Gives the mixins in their computed order, followed by the classes in precedence order, which is
// the same sequence that MethodsOption follows. The pattern is matched against the class names in
// both parts.
int PrecedenceOption(const Call &c, EkvarObject *obj)
{
    EnsureMixinOrder(c.interp, obj);
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    if (obj->flags & OBJ_HAS_MIXIN_ORDER) {
        for (CmdList *e = MixinOrderOf(obj); e != nullptr; e = e->next) {
            EkvarClass *mixin = ClassOfCommand(e->cmdPtr);
            if (mixin != nullptr && (c.pattern == nullptr || Tcl_StringMatch(ObjectName(mixin), c.pattern))) {
                Tcl_ListObjAppendElement(nullptr, list, mixin->nameObj);
            }
        }
    }
    for (ClassList *cl = obj->cls ? ComputePrecedence(obj->cls) : nullptr; cl != nullptr; cl = cl->next) {
        if (c.pattern == nullptr || Tcl_StringMatch(ObjectName(cl->cls), c.pattern)) {
            Tcl_ListObjAppendElement(nullptr, list, cl->cls->nameObj);
        }
    }
    return c.answer(list);
}

int VarsOption(const Call &c, EkvarObject *obj)
{
    if (!c.accepts(0, 1, false)) {
        return c.usage("info vars ?pat?");
    }
    ObjRef candidates(CollectTableKeys(ObjectVarTable(obj), c.pattern));
    Tcl_Size count;
    Tcl_Obj **names;
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    if (Tcl_ListObjGetElements(nullptr, candidates, &count, &names) == TCL_OK) {
        for (int i = 0; i < count; i++) {
            // An entry in the variable table does not prove that the variable has a value, as Tcl
            // keeps entries for undefined ones too, for example while a trace is set. So the table
            // gives candidates and VarExists decides.
            if (VarExists(c.interp, obj, Tcl_GetString(names[i]), nullptr, false, true)) {
                Tcl_ListObjAppendElement(nullptr, list, names[i]);
            }
        }
    }
    return c.answer(list);
}

int CheckOption(const Call &c, EkvarObject *obj)
{
    if (!c.accepts(0, 0, false)) {
        return c.usage("info check");
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    if (obj->extras != nullptr) {
        // The order of this table is the order of the answer, whatever the order in which the
        // checks were switched on. With the bits for pre and invar set the result is "invar pre".
        static const std::pair<unsigned short, const char *> kBits[] = {
            {CHECK_INVAR, "invar"}, {CHECK_INSTINVAR, "instinvar"}, {CHECK_PRE, "pre"}, {CHECK_POST, "post"}};
        for (const auto &bit : kBits) {
            if (obj->extras->checkOptions & bit.first) {
                Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(bit.second, -1));
            }
        }
    }
    return c.answer(list);
}

// Without an argument this names the object's class. With one, the call is handed to that class as
// "info superclass" with the same argument, so the class method produces both the answer and any
// error.
int ClassOption(const Call &c, EkvarObject *obj)
{
    if (!c.accepts(0, 1, false)) {
        return c.usage("info class ?class?");
    }
    if (c.pattern == nullptr) {
        return c.answer(obj->cls ? obj->cls->nameObj : nullptr);
    }
    if (obj->cls == nullptr) {
        return c.answer(nullptr);
    }
    // The argument vector is const and belongs to the caller, so the option word is replaced in a
    // copy. The copy borrows the other words, and the holder keeps the new one alive until the
    // call returns.
    std::vector<Tcl_Obj *> words(c.objv, c.objv + c.objc);
    ObjRef superclass(Tcl_NewStringObj("superclass", -1));
    words[1] = superclass;
    return ClassInfoMethod(obj->cls, c.interp, c.objc, words.data());
}

int ParentOption(const Call &c, EkvarObject *obj)
{
    if (!c.accepts(0, 0, false)) {
        return c.usage("info parent");
    }
    // The parent is the namespace that holds the object's command, given by name. It need not be
    // an object.
    return c.answer(obj->command ? Tcl_NewStringObj(CommandNamespaceName(obj->command), -1) : nullptr);
}

AssertionStore *ObjectStore(EkvarObject *obj) { return obj->extras ? obj->extras->assertions : nullptr; }

} // namespace

// Finds the receiver, splits the words once into a Call, and hands over to the function for the
// option. The helpers from the info namespace get the tables and the namespace of this object as
// arguments, which is what lets the class info method use them with its own.
int ObjectInfoMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *obj = ObjectReceiver(cd, interp, objv[0]);
    if (obj == nullptr) {
        return TCL_ERROR;
    }
    if (objc < 2) {
        return EkvarObjErrArgCnt(interp, obj->nameObj, "info <opt> ?args?");
    }
    // Guards and variable traces can run scripts during a query, and these may destroy the object.
    // The reference keeps its record valid until the answer is complete.
    RecordRef hold(obj);
    Call c(interp, obj, objc, objv);
    const std::string option = Tcl_GetString(objv[1]);

    if (option == "args") return ArgsOf(c, NonposArgsTableOf(obj), NamespaceOf(obj), "info args <proc>");
    if (option == "body") return BodyOf(c, NamespaceOf(obj), "info body <proc>");
    if (option == "check") return CheckOption(c, obj);
    if (option == "children") {
        if (!c.accepts(0, 1, false)) return c.usage("info children ?pat?");
        return c.answer(CollectChildObjects(interp, obj, c.pattern, false));
    }
    if (option == "class") return ClassOption(c, obj);
    if (option == "commands") return CommandsOf(c, NamespaceOf(obj), "info commands ?pat?");
    if (option == "default") return DefaultOf(c, NonposArgsTableOf(obj), NamespaceOf(obj), "info default <proc> <arg> <var>");
    if (option == "filter") return ChainOption(c, obj, kFilterListing);
    if (option == "filterguard") {
        // The extras may be absent, so each access to them is tested. The flag passed before the
        // list tells GuardOf whether the object has anything to search at all.
        return GuardOf(c, HasRegistrationPart(obj), obj->extras ? obj->extras->filters : nullptr,
                       "info filterguard filter");
    }
    if (option == "forward") return ForwardOf(c, NamespaceOf(obj), "info forward ?-definition? ?name?");
    if (option == "hasNamespace") return c.answer(Tcl_NewIntObj(NamespaceOf(obj) != nullptr));
    if (option == "info") {
        if (!c.accepts(0, 0, false)) return c.usage("info info");
        // Whether the class options are listed depends on a class being found under the object's
        // name.
        return c.answer(ListInfoOptions(FindClassByName(interp, ObjectName(obj)) != nullptr));
    }
    if (option == "invar") {
        if (!c.accepts(0, 0, false)) return c.usage("info invar");
        return c.answer(ObjectStore(obj) ? FormatInvariants(ObjectStore(obj)) : nullptr);
    }
    if (option == "methods") return MethodsOption(c, obj);
    if (option == "mixin") return ChainOption(c, obj, kMixinListing);
    if (option == "mixinguard") {
        return GuardOf(c, HasRegistrationPart(obj), obj->extras ? obj->extras->mixins : nullptr, "info mixinguard mixin");
    }
    if (option == "nonposargs") return NonposArgsOf(c, NonposArgsTableOf(obj), "info nonposargs <proc>");
    if (option == "parent") return ParentOption(c, obj);
    if (option == "post") return ConditionOf(c, ObjectStore(obj), true, "info post <proc>");
    if (option == "pre") return ConditionOf(c, ObjectStore(obj), false, "info pre <proc>");
    if (option == "precedence") return PrecedenceOption(c, obj);
    if (option == "procs") return ProcsOf(c, NamespaceOf(obj), "info procs ?pat?");
    if (option == "vars") return VarsOption(c, obj);
    // Reached when no option matched. Options must be written in full, since the comparisons above
    // accept no abbreviations.
    return EkvarErrBadVal(interp, "info", "an info option (use 'info info' to list all info options)",
                          option.c_str());
}

} // namespace ekvar
