/*
 * procs.cpp --
 *
 *	Scripted methods: `proc` defines a method of one object, `instproc` a
 *	method of a class's instances.  Both become Tcl procedures in the
 *	namespace that dispatch searches, with a body that first records its
 *	call frame, optionally non-positional argument definitions, and
 *	optionally pre- and post-conditions.  An empty argument list together
 *	with an empty body deletes the method.
 */

#include <string>
#include <vector>

#include "procs.h"
#include "assertions.h"
#include "nonpos.h"
#include "errors.h"
#include "filters.h"
#include "state.h"
#include "methods.h"
#include "objref.h"
#include "pool.h"
#include "values.h"
#include "records.h"
#include "tclinternals.h"

namespace ekvar {

namespace {


// Tests the string form, so {} and "" count as empty while a single blank does not. Tcl stores an
// embedded null character as two non-zero bytes, so a first byte of zero does mean an empty
// string.
bool IsEmpty(Tcl_Obj *value) { return Tcl_GetString(value)[0] == '\0'; }


// Builds the text that Tcl gets as the procedure body. The order is fixed: the init line, then the
// non-positional line if there is one, then the written body, because WrittenMethodBody strips the
// two prefixes in that same order. The result is a fresh value with no reference yet;
// MakeMethodProc puts it in an ObjRef.
Tcl_Obj *PrefixMethodBody(Tcl_Obj *body, bool hasNonpos)
{
    Tcl_Obj *stored = Tcl_NewStringObj(METHOD_INIT_LINE, -1);
    if (hasNonpos) {
        Tcl_AppendToObj(stored, METHOD_NONPOS_LINE, -1);
    }
    Tcl_AppendObjToObj(stored, body);
    return stored;
}

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

/* The check names after the colon of "-name:check1,check2" as a list. */
Tcl_Obj *SplitChecks(const char *text)
{
    Tcl_Obj *checks = Tcl_NewListObj(0, nullptr);
    // Each pass handles one piece between commas and trims the blanks around it. "a, b" gives the
    // two elements a and b. Empty pieces are kept: "a,,b" gives three elements with an empty one
    // in the middle, and empty text gives a list of one empty element.
    for (;;) {
        const char *comma = std::strchr(text, ',');
        const char *end = comma ? comma : text + std::strlen(text);
        const char *start = text;
        while (start < end && IsWhite(*start)) {
            start++;
        }
        const char *last = end;
        // The bound at start stops an all-blank piece from being read backwards past its
        // beginning; such a piece becomes an empty element.
        while (last > start && IsWhite(last[-1])) {
            last--;
        }
        Tcl_ListObjAppendElement(nullptr, checks, Tcl_NewStringObj(start, static_cast<int>(last - start)));
        if (comma == nullptr) {
            return checks;
        }
        text = comma + 1;
    }
}

// Turns each "-name:checks ?default?" element into a list of name, checks and perhaps default, and
// files the result under the method's name. The table and the flag are in-out: *table may be null
// on entry and is made here when first needed, and *hasNonpos is set only once an element has been
// accepted.
int ParseNonposArgs(Tcl_Interp *interp, Tcl_Obj *methodName, Tcl_Obj *nonpos, Tcl_Obj *ordinary,
                       Tcl_HashTable **table, bool *hasNonpos)
{
    ObjRef list(nonpos);
    Tcl_Size count;
    Tcl_Obj **elements;
    if (Tcl_ListObjGetElements(nullptr, list, &count, &elements) != TCL_OK) {
        return KindError(interp, "DEFINITION", "cannot break down non-positional args: ", Tcl_GetString(nonpos), nullptr);
    }
    // An empty list is legal and leaves the table alone and *hasNonpos false, so the caller goes
    // on to define a method with plain arguments.
    if (count == 0) {
        return TCL_OK;
    }
    ObjRef nonposArgs(Tcl_NewListObj(0, nullptr));
    for (int i = 0; i < count; i++) {
        Tcl_Size wordCount;
        Tcl_Obj **words;
        if (Tcl_ListObjGetElements(nullptr, elements[i], &wordCount, &words) != TCL_OK || wordCount < 1 ||
            wordCount > 2) {
            return KindError(interp, "DEFINITION",
                                  "wrong # of elements in non-positional args (should be 1 or 2 list elements): ",
                                  Tcl_GetString(nonpos), nullptr);
        }
        const char *first = Tcl_GetString(words[0]);
        if (first[0] != '-') {
            return KindError(interp, "DEFINITION", "non-positional args does not start with '-': ", first, " in: ",
                                  Tcl_GetString(nonpos), nullptr);
        }
        // Splits at the first colon. For {-x:a,b 5} the colon is at index 2, so the name has 2 - 0
        // - 1 = 1 character, and the element becomes {x {a b} 5}. A plain -x becomes {x {}}.
        const char *colon = std::strchr(first, ':');
        Tcl_Obj *argument[3];
        if (colon != nullptr) {
            argument[0] = Tcl_NewStringObj(first + 1, static_cast<int>(colon - first - 1));
            argument[1] = SplitChecks(colon + 1);
        } else {
            argument[0] = Tcl_NewStringObj(first + 1, -1);
            argument[1] = Tcl_NewObj();
        }
        // The null is never read: without a default the list is built from the first two slots
        // only. A two-element entry therefore means no default, which differs from an empty
        // default.
        argument[2] = wordCount == 2 ? words[1] : nullptr;
        Tcl_ListObjAppendElement(nullptr, nonposArgs, Tcl_NewListObj(wordCount == 2 ? 3 : 2, argument));
        *hasNonpos = true;
    }
    if (*table == nullptr) {
        *table = AllocZeroed<Tcl_HashTable>();
        Tcl_InitHashTable(*table, TCL_STRING_KEYS);
    }
    int isNew;
    // An entry that already exists is returned as it is and its value is overwritten below.
    // MakeMethodProc therefore calls ReleaseNonposArgsDefinition for this name before it parses.
    Tcl_HashEntry *entry = Tcl_CreateHashEntry(*table, Tcl_GetString(methodName), &isNew);
    NonposArgsDefinition *def = AllocZeroed<NonposArgsDefinition>();
    def->nonposSpecs = nonposArgs;
    // The definition stays in the table after this call, so it takes its own reference to both
    // lists.
    Tcl_IncrRefCount(def->nonposSpecs);
    def->ordinaryArgs = ordinary;
    Tcl_IncrRefCount(def->ordinaryArgs);
    Tcl_SetHashValue(entry, def);
    return TCL_OK;
}

/* Separates leading "-name ..." elements of an argument list from the rest. */
int SplitLeadingNonpos(Tcl_Interp *interp, Tcl_Obj *args, ObjRef *nonpos, ObjRef *ordinary)
{
    Tcl_Size count;
    Tcl_Obj **elements;
    if (Tcl_ListObjGetElements(nullptr, args, &count, &elements) != TCL_OK) {
        return KindError(interp, "DEFINITION", "cannot break args into list: ", Tcl_GetString(args), nullptr);
    }
    int k = 0;
    // Stops at the first element that is not a list, is empty, or does not begin with a dash. For
    // {-a {-b 1} c -d} k ends at 2: the non-positional part is {-a {-b 1}} and the ordinary part
    // {c -d}, where the later -d stays ordinary.
    while (k < count) {
        Tcl_Size wordCount;
        Tcl_Obj **words;
        if (Tcl_ListObjGetElements(nullptr, elements[k], &wordCount, &words) != TCL_OK || wordCount < 1 ||
            Tcl_GetString(words[0])[0] != '-') {
            break;
        }
        k++;
    }
    // With no leading dash element both outputs stay unset; MakeMethodProc takes the null as the
    // sign of a plain argument list.
    if (k > 0) {
        nonpos->reset(Tcl_NewListObj(k, elements));
        ordinary->reset(Tcl_NewListObj(count - k, elements + k));
    }
    return TCL_OK;
}

// Common part of proc and instproc. It checks the conditions, records non-positional definitions,
// has Tcl create the procedure in ns, and lets filters follow a replaced command. The store must
// be non-null when objc is 6 or 7, which both callers see to.
int MakeMethodProc(Tcl_Namespace *ns, AssertionStore *store, Tcl_HashTable **table, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const objv[], EkvarObject *owner)
{
    ObjRef name(objv[1]);
    // With 6 words (proc name args body pre post) the conditions are at 4 and 5; with 7, the extra
    // non-positional list moves them to 5 and 6. Zero means that none were given.
    int conditions = objc == 6 || objc == 7 ? objc - 2 : 0; /* index of the precondition list */
    if (conditions != 0 && !AssertionListsAreValid(interp, objv[conditions], objv[conditions + 1])) {
        return TCL_ERROR;
    }
    ReleaseNonposArgsDefinition(*table, Tcl_GetString(name));
    bool hasNonpos = false;
    Tcl_Obj *formalArgs;
    Tcl_Obj *body;
    // An odd word count means that the non-positional list is a word of its own, at index 2, with
    // arguments and body after it. Otherwise such arguments may still lead the ordinary list and
    // are split off below.
    if (objc == 5 || objc == 7) {
        if (ParseNonposArgs(interp, name, objv[2], objv[3], table, &hasNonpos) != TCL_OK) {
            return TCL_ERROR;
        }
        // Tcl itself sees only the shared NAME_ARGS word as the formal arguments; the declared
        // ones are kept as ordinaryArgs in the definition.
        formalArgs = hasNonpos ? GlobalName(interp, NAME_ARGS) : objv[3];
        body = objv[4];
    } else {
        ObjRef nonpos, ordinary;
        if (SplitLeadingNonpos(interp, objv[2], &nonpos, &ordinary) != TCL_OK) {
            return TCL_ERROR;
        }
        formalArgs = objv[2];
        if (nonpos.get() != nullptr) {
            if (ParseNonposArgs(interp, name, nonpos, ordinary, table, &hasNonpos) != TCL_OK) {
                return TCL_ERROR;
            }
            formalArgs = GlobalName(interp, NAME_ARGS);
        }
        body = objv[3];
    }
    ObjRef stored(PrefixMethodBody(body, hasNonpos));

    /* The command being replaced stays readable until filters follow it. */
    Tcl_Command replaced = tcl::FindCommandInTable(ns, Tcl_GetString(name));
    if (replaced != nullptr) {
        tcl::CommandPreserve(replaced);
    }
    // Tcl_ProcObjCmd creates an unqualified name in the current namespace, so ns is made current
    // for the call. The frame lives on this C stack and has to be popped on success and failure
    // alike before returning.
    Tcl_CallFrame frame;
    tcl::PushNamespaceFrame(interp, &frame, ns);
    Tcl_Obj *words[4] = {objv[0], name, formalArgs, stored};
    // Calling the C function directly keeps this working even if a script has renamed or replaced
    // the proc command. It hands back no token, so the new command is looked up by name
    // afterwards.
    int result = Tcl_ProcObjCmd(nullptr, interp, 4, words);
    Tcl_Command cmd = result == TCL_OK ? tcl::FindCommandInTable(ns, Tcl_GetString(name)) : nullptr;
    if (cmd != nullptr && owner->command != nullptr) {
        if (Proc *proc = tcl::ProcOfCommand(cmd)) {
            tcl::SetProcCommand(proc, owner->command);
        }
    }
    tcl::PopFrame(interp);
    if (replaced != nullptr) {
        if (cmd != nullptr) {
            FilterFollowRedefinition(interp, replaced, cmd);
        }
        // Balances the preserve above even when the definition failed; it must come after the
        // filters have been moved, since they still read the old command.
        tcl::CommandRelease(replaced);
    }

    if (conditions != 0) {
        StoreMethodConditions(Tcl_GetString(name), store, objv[conditions], objv[conditions + 1]);
    }
    return result;
}

// Made on the first method with conditions. Going through EnsureObjectExtras also clears
// OBJ_EXTRAS_STATE_ONLY, so that the part no longer counts as holding call state alone.
AssertionStore *EnsureObjectStore(EkvarObject *obj)
{
    ObjectExtras *extras = EnsureObjectExtras(obj);
    if (extras->assertions == nullptr) {
        extras->assertions = NewAssertionStore();
    }
    return extras->assertions;
}

// Conditions of instprocs live in the class part, apart from those of the class's own procs, so a
// proc and an instproc of the same name do not share them.
AssertionStore *EnsureClassStore(EkvarClass *cl)
{
    ClassExtras *extras = EnsureClassExtras(cl);
    if (extras->assertions == nullptr) {
        extras->assertions = NewAssertionStore();
    }
    return extras->assertions;
}

/* A definition with an empty argument list and body deletes the method; one
 * of a method that does not exist defines nothing, which is said. */
int RefuseMissingDeletion(Tcl_Interp *interp, const char *kind, const char *name, const char *owner)
{
    return KindError(interp, "DEFINITION", owner, " cannot delete ", kind, " '", name,
                     "': an empty argument list and body deletes a method; '", name, "' is not defined in ", owner,
                     nullptr);
}

constexpr char kProcUsage[] = "proc name ?non-positional-args? args body ?preAssertion postAssertion?";
constexpr char kInstprocUsage[] = "instproc name ?non-positional-args? args body ?preAssertion postAssertion?";

// Compares by identity with the two base classes of this interpreter, so subclasses may define the
// same names freely. InstProcMethod asks before it looks at the body, so deletion is refused as
// well as redefinition.
bool IsProtected(EkvarRuntimeState *rs, EkvarClass *cl, const char *name)
{
    if (cl == rs->theObject) {
        return std::strcmp(name, "destroy") == 0;
    }
    if (cl == rs->theClass) {
        return std::strcmp(name, "instdestroy") == 0 || std::strcmp(name, "alloc") == 0 ||
               std::strcmp(name, "create") == 0;
    }
    return false;
}

} // namespace

/* Whether a stored method body is that of a method written with an empty body. */
bool IsEmptyMethodBody(Tcl_Obj *stored)
{
    Tcl_Size length;
    const char *text = Tcl_GetStringFromObj(stored, &length);
    // The sizeof counts the terminating null, hence the - 1. A body that also carries the
    // non-positional line is not taken as empty.
    return length == 0 || (length == sizeof METHOD_INIT_LINE - 1 && std::memcmp(text, METHOD_INIT_LINE, length) == 0);
}

// The result points into the given text and is valid only as long as that is. Text without the
// init line comes back unchanged, and the non-positional line is looked for only behind it.
const char *WrittenMethodBody(const char *stored)
{
    constexpr size_t kInit = sizeof METHOD_INIT_LINE - 1;
    constexpr size_t kNonpos = sizeof METHOD_NONPOS_LINE - 1;
    if (std::strncmp(stored, METHOD_INIT_LINE, kInit) == 0) {
        stored += kInit;
        if (std::strncmp(stored, METHOD_NONPOS_LINE, kNonpos) == 0) {
            stored += kNonpos;
        }
    }
    return stored;
}

// Returns -1 when ns has no such command, which the callers turn into the error about a missing
// method.
int DeleteNamespaceCommand(Tcl_Interp *interp, Tcl_Namespace *ns, const char *name)
{
    Tcl_Command cmd = tcl::FindCommandInTable(ns, name);
    return cmd ? Tcl_DeleteCommandFromToken(interp, cmd) : -1;
}

int ProcMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *obj = ObjectReceiver(cd, interp, objv[0]);
    if (obj == nullptr) {
        return TCL_ERROR;
    }
    if (objc < 4 || objc > 7) {
        return EkvarObjErrArgCnt(interp, obj->nameObj, kProcUsage);
    }
    // Deleting or replacing a command can run trace scripts that destroy the object; the hold
    // keeps its record readable to the end of this method.
    RecordRef hold(obj);
    // Moves the indexes past a separate non-positional list: with 5 words arguments and body are
    // at 3 and 4, with 4 or 6 words at 2 and 3.
    int shift = (objc == 5 || objc == 7) ? 1 : 0;
    const char *name = Tcl_GetString(objv[1]);
    int result = TCL_OK;
    if (IsEmpty(objv[2 + shift]) && IsEmpty(objv[3 + shift])) {
        if (obj->extras != nullptr && obj->extras->assertions != nullptr) {
            DropMethodConditions(obj->extras->assertions, name);
        }
        ReleaseNonposArgsDefinition(NonposArgsTableOf(obj), name);
        // An object without a namespace has no procs, so the null test comes first and deletion
        // never creates one.
        if (NamespaceOf(obj) == nullptr || DeleteNamespaceCommand(interp, NamespaceOf(obj), name) == -1) {
            result = RefuseMissingDeletion(interp, "proc", name, ObjectName(obj));
        }
    } else {
        AssertionStore *store = (objc >= 6) ? EnsureObjectStore(obj) : nullptr;
        Tcl_Namespace *ns = EnsureObjectNamespace(interp, obj);
        if (ns == nullptr) {
            return TCL_ERROR;
        }
        // The address of the table slot is passed, not the table, so that ParseNonposArgs can
        // create it on first use.
        result = MakeMethodProc(ns, store, &EnsureObjectExtras(obj)->nonposArgsTable, interp, objc, objv, obj);
    }
    // The order is rebuilt after a failure too, but only while the record still has its name.
    if (obj->nameObj != nullptr) {
        BuildFilterOrder(interp, obj);
    }
    return result;
}

int InstProcMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarClass *cl = ClassReceiver(cd, interp, objv[0]);
    if (cl == nullptr) {
        return TCL_ERROR;
    }
    if (objc < 4 || objc > 7) {
        return EkvarObjErrArgCnt(interp, cl->nameObj, kInstprocUsage);
    }
    EkvarRuntimeState *rs = State(interp);
    const char *name = Tcl_GetString(objv[1]);
    const char *clName = ObjectName(cl);
    if (IsProtected(rs, cl, name)) {
        return KindError(interp, "DEFINITION", clName, " instproc: '", name, "' of ", clName,
                              " can not be overwritten. Derive a sub-class", nullptr);
    }
    RecordRef hold(cl);
    int shift = (objc == 5 || objc == 7) ? 1 : 0;
    if (IsEmpty(objv[2 + shift]) && IsEmpty(objv[3 + shift])) {
        if (cl->classExtras != nullptr && cl->classExtras->assertions != nullptr) {
            DropMethodConditions(cl->classExtras->assertions, name);
        }
        ReleaseNonposArgsDefinition(cl->instNonposArgsTable, name);
        // Unlike ProcMethod, a failed deletion returns at once and leaves the filter orders as
        // they were.
        if (cl->methodNs == nullptr || DeleteNamespaceCommand(interp, cl->methodNs, name) == -1) {
            return RefuseMissingDeletion(interp, "instproc", name, clName);
        }
        ResetFilterOrders(interp, cl);
        return TCL_OK;
    }
    AssertionStore *store = (objc >= 6) ? EnsureClassStore(cl) : nullptr;
    Tcl_Namespace *ns = EnsureMethodNamespace(interp, cl);
    if (ns == nullptr) {
        return TCL_ERROR;
    }
    int result = MakeMethodProc(ns, store, &cl->instNonposArgsTable, interp, objc, objv, cl);
    // Runs whatever the result, as the old definition may already have been changed by then.
    ResetFilterOrders(interp, cl);
    return result;
}

} // namespace ekvar
