/*
 * forward.cpp --
 *
 *	Forwarders: methods that call another command with a rewritten
 *	argument list.  The definition keeps a target and argument templates
 *	(the receiver, the method name, the first argument or a default, script
 *	results, literal words, words placed at fixed positions); each call
 *	substitutes them and appends the call's remaining arguments.
 */

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "forward.h"
#include "callstack.h"
#include "dispatch.h"
#include "errors.h"
#include "state.h"
#include "instvars.h"
#include "invoke.h"
#include "methods.h"
#include "objref.h"
#include "pool.h"
#include "values.h"
#include "boundary.h"
#include "records.h"
#include "tclinternals.h"

namespace ekvar {

namespace {

// Turns a definition into a reference-counted record that serves as the client data of a Tcl
// command, and replays that record on each call. A call enters through ForwardDispatchNR, for the
// owner already in the record, or through StartForwarder, which puts the receiver there for the
// length of the call. Both preserve the record, queue a callback that undoes their holds or
// changes, and go on to ForwardCall. That picks the cheapest way to build the words, and
// ForwardInvoke hands them to the target inside Tcl's non-recursive engine. Since calls share the
// record, its owner is read once at the start of a call.
struct ForwardRecord {
    EkvarObject *owner; /* rewritten by invocation before every call */
    /* The object or class that defined the forwarder, held: outside a
     * method call (the command renamed out of its namespace) the owner is
     * this record, which may have been destroyed since. */
    EkvarObject *definer;
    Tcl_Obj *target;
    // Null unless -earlybinding found a command that is not an object's; the two early fields
    // after it are only meaningful when this is set.
    Tcl_ObjCmdProc *earlyProc;
    // Worked out once at definition: the call's words can go to the early-bound command unchanged,
    // with the method name still as word 0.
    int passthrough;
    // Set when the target or a template starts with "%@"; otherwise a call skips the reordering
    // step.
    int hasPositions;
    int verbose;
    ClientData earlyClientData;
    // The number of elements in argTemplates, 0 when that is null; positions and the size of the
    // word array are computed from it.
    int argCount;
    Tcl_Obj *argTemplates;
    int objscope;
    // Put in front of word 1 of the finished call, after substitution and reordering.
    Tcl_Obj *methodPrefix;
    Tcl_Size defaultCount;
    // The list "%1" picks from, indexed by the number of arguments in the call; see FirstArgument.
    Tcl_Obj *defaults;
    /* With early binding: the bound command, held so that a call can tell
     * whether it was deleted since (its client data is gone then). */
    Tcl_Command earlyCmd;
};

void ReleaseIfSet(Tcl_Obj *value)
{
    if (value != nullptr) {
        Tcl_DecrRefCount(value);
    }
}

// Runs directly on a half-built record when a definition fails, and otherwise through
// Tcl_EventuallyFree after the last Tcl_Release. The record starts zeroed, so parts that were not
// reached are null and are passed over.
void FreeForwardRecord(FreedBlock memory) noexcept
{
    ForwardRecord *rec = reinterpret_cast<ForwardRecord *>(memory);
    ReleaseIfSet(rec->target);
    ReleaseIfSet(rec->defaults);
    ReleaseIfSet(rec->methodPrefix);
    ReleaseIfSet(rec->argTemplates);
    // Null in a clone and in a definition that failed, neither of which took a hold on an object.
    if (rec->definer != nullptr) {
        ReleaseObjectRecord(rec->definer);
    }
    if (rec->earlyCmd != nullptr) {
        tcl::CommandRelease(rec->earlyCmd);
    }
    Free(rec);
}

/* Whether the early-bound command may still be called directly.  Once it is
 * hidden, the forwarder calls the target by its name, as scripts must. */
bool EarlyBound(const ForwardRecord *rec)
{
    // The order matters: earlyCmd is null whenever earlyProc is, so the procedure is tested before
    // the command is looked into.
    return rec->earlyProc != nullptr && !tcl::CommandIsBeingDeleted(rec->earlyCmd) &&
           !tcl::CommandIsHidden(rec->earlyCmd);
}

/* Deletion callback of a forwarder; a running call keeps the record. */
void ForwardFree(ClientData cd) noexcept { Tcl_EventuallyFree(cd, FreeForwardRecord); }

bool StartsWith(Tcl_Obj *value, const char *prefix)
{
    return std::strncmp(Tcl_GetString(value), prefix, std::strlen(prefix)) == 0;
}

// The two failures differ in who reports them: after OptionError the caller writes the usage
// message, after LookupError the message is already in the interpreter.
enum class DefineResult { Ok, OptionError, LookupError };

// Reads the words after the method name in objv[1]: options first, then the target, then the
// templates. On success the caller gets the record with its owner and definer still unset; on
// failure the record is already freed and *out is untouched.
DefineResult ForwardDefine(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], ForwardRecord **out)
{
    ForwardRecord *rec = AllocZeroed<ForwardRecord>();
    bool earlyBinding = false;
    int i = 2;
    for (; i < objc; i++) {
        const char *word = Tcl_GetString(objv[i]);
        if (std::strcmp(word, "-default") == 0) {
            if (i + 1 >= objc || Tcl_ListObjLength(nullptr, objv[i + 1], &rec->defaultCount) != TCL_OK) {
                FreeForwardRecord(reinterpret_cast<FreedBlock>(rec));
                return DefineResult::OptionError;
            }
            rec->defaults = objv[++i];
            Tcl_IncrRefCount(rec->defaults);
        } else if (std::strcmp(word, "-methodprefix") == 0) {
            if (i + 1 >= objc) {
                FreeForwardRecord(reinterpret_cast<FreedBlock>(rec));
                return DefineResult::OptionError;
            }
            rec->methodPrefix = objv[++i];
            Tcl_IncrRefCount(rec->methodPrefix);
        } else if (std::strcmp(word, "-objscope") == 0) {
            rec->objscope = 1;
        } else if (std::strcmp(word, "-earlybinding") == 0) {
            earlyBinding = true;
        } else if (std::strcmp(word, "-verbose") == 0) {
            rec->verbose = 1;
        } else {
            // The first word that is no known option ends the options and is the target, so option
            // names after it are ordinary templates.
            break;
        }
    }
    // With no word left after the options, the forwarder calls the command that has the method's
    // own name.
    Tcl_Obj *target = i < objc ? objv[i] : objv[1];
    // Starts at the target, not at the first template, because the target may carry a position
    // too.
    for (int k = i; k < objc; k++) {
        if (StartsWith(objv[k], "%@")) {
            rec->hasPositions = 1;
        }
    }
    // Without templates argTemplates stays null rather than an empty list; the shortcuts in
    // ForwardCall test for null.
    if (i + 1 < objc) {
        rec->argCount = objc - i - 1;
        rec->argTemplates = Tcl_NewListObj(rec->argCount, objv + i + 1);
        Tcl_IncrRefCount(rec->argTemplates);
    }
    // A relative target is tied to the namespace of the defining caller now, because a call with
    // -objscope runs in the scope of the object and not where the definition was written.
    if (rec->objscope && !StartsWith(target, "::")) {
        target = QualifyInNamespace(interp, Tcl_GetString(target), CallerNamespace(interp));
    }
    rec->target = target;
    Tcl_IncrRefCount(rec->target);
    if (earlyBinding) {
        Tcl_Command cmd = Tcl_GetCommandFromObj(interp, rec->target);
        if (cmd == nullptr) {
            EkvarVarErrMsg(interp, "cannot lookup command '", Tcl_GetString(rec->target), "'", nullptr);
            FreeForwardRecord(reinterpret_cast<FreedBlock>(rec));
            return DefineResult::LookupError;
        }
        // An object's command is not bound: ForwardInvoke looks its name up on each call and calls
        // the object directly. For such a target -earlybinding only demands that the command
        // exists at definition time.
        if (tcl::CommandObjProc(cmd) != ObjectCommandProc) {
            rec->earlyProc = tcl::CommandObjProc(cmd);
            rec->earlyClientData = tcl::CommandObjClientData(cmd);
            rec->earlyCmd = cmd;
            // Keeps the command structure readable after a deletion, which EarlyBound relies on
            // when it asks whether the command is gone.
            tcl::CommandPreserve(cmd);
        }
    }
    // Templates, a prefix or a "%" target would change the words, and without a bound procedure
    // Tcl needs the target's name as word 0; each of these rules the shortcut out.
    rec->passthrough = rec->argTemplates == nullptr && rec->methodPrefix == nullptr &&
                       !StartsWith(rec->target, "%") && rec->earlyProc != nullptr;
    *out = rec;
    return DefineResult::Ok;
}

// The part after the last "::", so "::a::b" gives "b". The scan advances one character at a time,
// so in "a:::b" the second pair of colons counts too and the result is again "b".
const char *MethodTail(Tcl_Obj *name)
{
    const char *text = Tcl_GetString(name);
    const char *tail = text;
    for (const char *p = text; *p != '\0'; p++) {
        if (p[0] == ':' && p[1] == ':') {
            tail = p + 2;
        }
    }
    return tail;
}

// With perObject false the receiver must really be a class, since it is cast to one without a
// check.
int DefineForward(Tcl_Interp *interp, EkvarObject *receiver, int objc, Tcl_Obj *const objv[], const char *usage,
                  bool perObject)
{
    ForwardRecord *rec = nullptr;
    DefineResult defined = objc < 2 ? DefineResult::OptionError : ForwardDefine(interp, objc, objv, &rec);
    if (defined == DefineResult::LookupError) {
        return TCL_ERROR;
    }
    if (defined == DefineResult::OptionError) {
        return EkvarObjErrArgCnt(interp, receiver->nameObj, usage);
    }
    rec->owner = receiver;
    rec->definer = receiver;
    // Counts the definer's hold, which FreeForwardRecord gives back. The owner field has no hold
    // of its own.
    receiver->refCount++;
    // From here the command owns the record, and its deletion callback ForwardFree disposes of it.
    AddMethod(interp, perObject ? nullptr : static_cast<EkvarClass *>(receiver), perObject ? receiver : nullptr,
              MethodTail(objv[1]), ForwardDispatch, ForwardDispatchNR, rec, ForwardFree);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

/* ---- calls ---- */

struct Substitution {
    Tcl_Interp *interp;
    ForwardRecord *rec;
    EkvarObject *owner;
    int objc;
    Tcl_Obj *const *objv;
    // Index of the first call argument not yet used: 1 skips the method name, 2 also skips an
    // argument that "%1" took.
    int consumed = 1;
    std::vector<ObjRef> made; /* values created for this call */
};

// Gives a value a holder that lasts as long as the substitution, so the bare pointers in the word
// array stay valid until ForwardInvoke has taken the words over.
Tcl_Obj *Made(Substitution &s, Tcl_Obj *value)
{
    s.made.emplace_back(value);
    return value;
}

/* Reads the position of "%@<pos> <template>"; false with a message when bad. */
bool ParsePosition(Substitution &s, Tcl_Obj *templ, const char **rest, int *position)
{
    const char *text = Tcl_GetString(templ);
    const char *p = text + 2;
    // The last index if no argument is consumed. With 2 templates and a call of 3 arguments, objc
    // is 4 and the result is 5: the target at 0, templates at 1 and 2, arguments at 3 to 5.
    int highest = s.rec->argCount + s.objc - 1;
    long value;
    char *end;
    if (std::strncmp(p, "end", 3) == 0) {
        value = highest;
        end = const_cast<char *>(p + 3);
    } else {
        // strtol sets errno only on failure, so an old value has to be cleared before the test.
        // Base 0 also accepts hexadecimal and octal positions.
        errno = 0;
        value = std::strtol(p, &end, 0);
        if (end == p || errno != 0) {
            EkvarVarErrMsg(s.interp, "forward: invalid index specified in argument ", text, nullptr);
            return false;
        }
    }
    if (*end != ' ') {
        EkvarVarErrMsg(s.interp, "forward: invalid syntax in '", text, "' use: %@<pos> <cmd>", nullptr);
        return false;
    }
    // Negative positions count back from the highest index. With highest 5, "end" is 5, -1 becomes
    // 4 and -5 becomes 0, the place of the command itself.
    if (value > highest || -value > highest) {
        EkvarVarErrMsg(s.interp, "forward: invalid index specified in argument ", text, nullptr);
        return false;
    }
    *position = static_cast<int>(value < 0 ? value + highest : value);
    *rest = end + 1;
    return true;
}

// The number of arguments selects the default. With the list {a b}, a call without arguments gets
// a; a call with one gets b and the argument is still appended later; a call with two runs past
// the list, so its first argument is used and consumed.
int FirstArgument(Substitution &s, Tcl_Obj *defaults, Tcl_Obj **out)
{
    Tcl_Size count = 0;
    Tcl_Obj **elements = nullptr;
    if (defaults != nullptr) {
        Tcl_ListObjGetElements(nullptr, defaults, &count, &elements);
    }
    if (count > s.objc - 1) {
        /* Held: the call may shimmer the list and free its elements. */
        *out = Made(s, elements[s.objc - 1]);
        return TCL_OK;
    }
    // Reached with no argument only when the list is absent or empty, as any element would have
    // served above.
    if (s.objc <= 1) {
        return EkvarObjErrArgCnt(s.interp, s.objv[0], "no argument given");
    }
    *out = s.objv[1];
    // Keeps the argument from being appended a second time. A further "%1" in the same call still
    // yields the same argument.
    s.consumed = 2;
    return TCL_OK;
}

/* The list that follows the keyword of "%1 {list}" or "%argclindex {list}". */
int TemplateList(Substitution &s, Tcl_Obj *templ, const char *keyword, Tcl_Obj **list)
{
    Tcl_Size count;
    Tcl_Obj **words;
    // The template itself is read as a list whose second element is the wanted list; elements
    // after that are ignored.
    if (Tcl_ListObjGetElements(nullptr, templ, &count, &words) != TCL_OK || count < 2) {
        return EkvarVarErrMsg(s.interp, "forward: ", keyword, " must by a valid list, given: '", Tcl_GetString(templ),
                              "'", nullptr);
    }
    Tcl_Size length;
    // Checked here so that callers can fetch the elements without testing for failure.
    if (Tcl_ListObjLength(nullptr, words[1], &length) != TCL_OK) {
        return EkvarVarErrMsg(s.interp, "forward: ", keyword, " contains invalid list '", Tcl_GetString(words[1]),
                              "'", nullptr);
    }
    *list = words[1];
    return TCL_OK;
}

// Yields one word of the call from one template. The position is written only for a "%@" template,
// so the caller's preset -1 means that the word stays where it is.
int ForwardSubstArg(Substitution &s, Tcl_Obj *templ, Tcl_Obj **out, int *position)
{
    const char *text = Tcl_GetString(templ);
    if (text[0] != '%') {
        *out = templ;
        return TCL_OK;
    }
    if (text[1] == '@') {
        const char *rest;
        if (!ParsePosition(s, templ, &rest, position)) {
            return TCL_ERROR;
        }
        if (rest[0] != '%') {
            *out = Made(s, Tcl_NewStringObj(rest, -1));
            return TCL_OK;
        }
        // What follows the position is a template in its own right: "%@2 %self" records position 2
        // and goes on as "%self".
        templ = Made(s, Tcl_NewStringObj(rest, -1));
        text = Tcl_GetString(templ);
    }
    // The tests below run from exact keywords to the general case. A doubled percent sign gives a
    // literal, "%%self" becoming "%self", and whatever matches nothing is run as a script.
    const char *word = text + 1;
    if (std::strcmp(word, "self") == 0) {
        *out = s.owner->nameObj;
    } else if (std::strcmp(word, "proc") == 0) {
        *out = s.objv[0];
    } else if (std::strcmp(word, "1") == 0) {
        return FirstArgument(s, s.rec->defaults, out);
    } else if (std::strncmp(word, "1 ", 2) == 0) {
        Tcl_Obj *list;
        if (TemplateList(s, templ, "%1", &list) != TCL_OK) {
            return TCL_ERROR;
        }
        ObjRef held(list);
        return FirstArgument(s, list, out);
    } else if (std::strncmp(word, "argc", 4) == 0) {
        Tcl_Obj *list;
        if (TemplateList(s, templ, "%argclindex", &list) != TCL_OK) {
            return TCL_ERROR;
        }
        Tcl_Size count;
        Tcl_Obj **elements;
        Tcl_ListObjGetElements(nullptr, list, &count, &elements);
        // The index is the number of arguments: "%argclindex {a b c}" with one argument gives b.
        // Unlike "%1" there is no fallback to an argument, so a list that is too short is an
        // error.
        if (count <= s.objc - 1) {
            return EkvarVarErrMsg(s.interp, "forward: not enough elements in specified list of ARGC argument ", text,
                                  nullptr);
        }
        *out = Made(s, elements[s.objc - 1]);
    } else if (word[0] == '%') {
        *out = Made(s, Tcl_NewStringObj(word, -1));
    } else {
        // Runs in the current frame. The result is copied afterwards because the next template's
        // script replaces the interpreter's result.
        if (Tcl_EvalEx(s.interp, word, -1, 0) != TCL_OK) {
            return TCL_ERROR;
        }
        *out = Made(s, Tcl_DuplicateObj(Tcl_GetObjResult(s.interp)));
    }
    return TCL_OK;
}

/* The early-bound command's procedure for Tcl's non-recursive engine, as
 * long as the command still runs the procedure bound. */
Tcl_ObjCmdProc *EarlyProcedure(const ForwardRecord *rec)
{
    // The non-recursive procedure is read at call time and belongs to whatever the command runs
    // now; if the ordinary procedure was exchanged since, the one bound at definition is used.
    Tcl_ObjCmdProc *nreProc = tcl::CommandNreProc(rec->earlyCmd);
    return (nreProc != nullptr && tcl::CommandObjProc(rec->earlyCmd) == rec->earlyProc) ? nreProc : rec->earlyProc;
}

/* Calls the target inside Tcl's non-recursive engine, so that it can
 * yield: a command found by its name, the early-bound command, or the
 * object the target names, among the owner's variables with -objscope.
 * The words are kept in a list until the target has finished. */
int ForwardInvoke(ForwardRecord *rec, EkvarObject *owner, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (rec->verbose && MayWriteStderr(interp)) {
        ObjRef words(Tcl_NewListObj(objc, objv));
        std::fprintf(stderr, "calling %s\n", Tcl_GetString(words));
    }
    /* The target is the command its name names now, as Tcl finds it; an
     * object is called directly. */
    bool early = EarlyBound(rec);
    EkvarObject *target = nullptr;
    // A target that starts with "%" is a template, not a command name; its substituted word is
    // left to Tcl's evaluation below.
    if (!early && !StartsWith(rec->target, "%")) {
        Tcl_Command cmd = Tcl_GetCommandFromObj(interp, rec->target);
        target = cmd ? ObjectOfCommand(tcl::OriginalCommand(cmd)) : nullptr;
        if (target != nullptr && (target->nameObj == nullptr || tcl::CallWouldBeObserved(interp, cmd))) {
            target = nullptr;
        }
    }
    if (!early && target == nullptr) {
        /* Tcl keeps the words of an evaluation in its list. */
        if (rec->objscope && owner->interp != nullptr) {
            EnterObjectScopeNR(interp, owner);
        }
        return Tcl_NREvalObj(interp, Tcl_NewListObj(objc, objv), 0);
    }
    // The caller's array may be a local vector that is gone once this returns, while the target
    // may still be running or suspended; hence the copy.
    Tcl_Obj **words = KeepWordsNR(interp, objc, objv);
    if (rec->objscope && owner->interp != nullptr) {
        EnterObjectScopeNR(interp, owner);
    }
    if (early) {
        return EarlyProcedure(rec)(rec->earlyClientData, interp, objc, words);
    }
    return ObjectCommandNR(target, interp, objc, words);
}

/* Moves elements placed with %@ to their positions. */
void Reorder(std::vector<Tcl_Obj *> &v, std::vector<int> &positions, int total)
{
    // Moves each placed word by shifting those in between. For cmd X a b with X bound for 3, a and
    // b move down one and the result is cmd a b X. The positions shift along with the words, so a
    // request stays with its word.
    for (int i = 0; i < static_cast<int>(positions.size()) && i < total; i++) {
        int p = positions[i];
        if (p < 0 || p == i) {
            continue;
        }
        // Positions were computed as if no argument was consumed. For the template "%@end %1" and
        // one argument, "end" is 2 but only 2 words exist, so the word goes to index 1.
        if (p >= total) {
            p = total - 1;
        }
        Tcl_Obj *element = v[i];
        if (p < i) {
            for (int k = i; k > p; k--) {
                v[k] = v[k - 1];
                positions[k] = positions[k - 1];
            }
        } else {
            for (int k = i; k < p; k++) {
                v[k] = v[k + 1];
                positions[k] = positions[k + 1];
            }
        }
        v[p] = element;
        // Marks the word as placed, so the loop does not move it again when it reaches this index.
        positions[p] = -1;
    }
}

int ForwardWithTemplates(ForwardRecord *rec, EkvarObject *owner, Tcl_Interp *interp, int objc,
                         Tcl_Obj *const objv[])
{
    Substitution s{interp, rec, owner, objc, objv, 1, {}};
    // The target, the templates and objc - 1 arguments make at most argCount + objc words, so the
    // arrays never have to grow.
    int slots = rec->argCount + objc + 3;
    std::vector<Tcl_Obj *> v(slots, nullptr);
    std::vector<int> positions(slots, -1);
    if (ForwardSubstArg(s, rec->target, &v[0], &positions[0]) != TCL_OK) {
        return TCL_ERROR;
    }
    int n = 1;
    Tcl_Size count = 0;
    Tcl_Obj **templates = nullptr;
    if (rec->argTemplates != nullptr) {
        Tcl_ListObjGetElements(nullptr, rec->argTemplates, &count, &templates);
    }
    ObjRef heldTemplates(rec->argTemplates);
    for (int t = 0; t < count; t++, n++) {
        if (ForwardSubstArg(s, templates[t], &v[n], &positions[n]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    // Has to follow the templates, since a "%1" among them or in the target decides where the
    // remaining arguments start.
    for (int i = s.consumed; i < objc; i++) {
        v[n++] = objv[i];
    }
    // Positions refer to the complete call, so the words are moved only after the arguments are
    // in.
    if (rec->hasPositions) {
        Reorder(v, positions, n);
    }
    // Applied after the reordering, to whichever word ended up at index 1: prefix "get-" and word
    // "name" give "get-name". The prefix is duplicated because appending would otherwise change
    // the record's own value.
    if (rec->methodPrefix != nullptr && n > 1) {
        Tcl_Obj *prefixed = Made(s, Tcl_DuplicateObj(rec->methodPrefix));
        Tcl_AppendObjToObj(prefixed, v[1]);
        v[1] = prefixed;
    }
    return ForwardInvoke(rec, owner, interp, n, v.data());
}

/* A forwarder's call of its target, for the owner that the record names;
 * the caller preserves the record and holds the owner. */
int ForwardCall(ForwardRecord *rec, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // Taken before anything runs: a script in a template may call the same forwarder for another
    // object and change the record's owner meanwhile.
    EkvarObject *owner = rec->owner;
    EkvarRuntimeState *rs = State(interp);
    // When top equals stack there is no running method entry to look at. A frame that is already
    // recorded is kept.
    if (rs->top > rs->stack && rs->top->self == owner && rs->top->currentFramePtr == nullptr) {
        rs->top->currentFramePtr = tcl::CurrentVarFrame(interp);
    }
    // The flag dates from the definition, so the binding is tested again; if the command was
    // deleted or hidden since, the next case calls the target by name.
    if (rec->passthrough && EarlyBound(rec)) {
        return ForwardInvoke(rec, owner, interp, objc, objv);
    }
    // Nothing to substitute: the arguments stay as they are and only the method name gives way to
    // the target.
    if (rec->argTemplates == nullptr && rec->methodPrefix == nullptr && !StartsWith(rec->target, "%")) {
        ObjVector words(objc);
        std::copy(objv, objv + objc, words.data());
        words[0] = rec->target;
        return ForwardInvoke(rec, owner, interp, objc, words.data());
    }
    return ForwardWithTemplates(rec, owner, interp, objc, objv);
}

/* After a forwarder that StartForwarder started: the record names its
 * former owner again.  data: the record and that owner. */
int ForwarderDoneNR(ClientData data[], Tcl_Interp *, int result)
{
    ForwardRecord *rec = static_cast<ForwardRecord *>(data[0]);
    // Restored before the release, which may free the record. Nested calls finish in reverse
    // order, so each puts back the owner it found.
    rec->owner = static_cast<EkvarObject *>(data[1]);
    Tcl_Release(rec);
    return result;
}

/* After a forwarder: the holds on its record and owner go.  data: them. */
int ForwardDoneNR(ClientData data[], Tcl_Interp *, int result) noexcept
{
    Tcl_Release(data[0]);
    ReleaseObjectRecord(static_cast<EkvarObject *>(data[1]));
    return result;
}
} // namespace

int ForwardDispatchNR(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
try {
    ForwardRecord *rec = static_cast<ForwardRecord *>(cd);
    // A clone has no owner until a method call names one, so calling its command directly ends
    // here with an error.
    if (rec == nullptr || rec->owner == nullptr || rec->owner->nameObj == nullptr || !IsAlive(rec->owner)) {
        return EkvarObjErrType(interp, objv[0], "Object");
    }
    if (CStackExhausted(State(interp))) [[unlikely]] {
        return CallStackOverflow(interp);
    }
    // The target may destroy the object or delete the forwarder, so both are held until
    // ForwardDoneNR runs. The callback is queued before the call because Tcl runs the latest
    // callback first: it comes after all that the target queues, and also after an error.
    rec->owner->refCount++;
    Tcl_Preserve(rec);
    tcl::AddCallback(interp, ForwardDoneNR, rec, rec->owner, nullptr, nullptr);
    return ForwardCall(rec, interp, objc, objv);
} catch (...) {
    // The function is noexcept and is called from Tcl's C code, so an exception has to become a
    // Tcl error here.
    return ReportCaughtException(interp);
}

// The entry for callers outside the non-recursive engine; it runs the same procedure to its end
// before returning.
int ForwardDispatch(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
{
    return Tcl_NRCallObjProc(interp, ForwardDispatchNR, cd, objc, objv);
}

// The entry for a method call whose receiver is known. The caller must have checked that cmd is a
// forwarder, as its client data is cast unseen, and must keep obj alive during the call.
int StartForwarder(Tcl_Interp *interp, EkvarObject *obj, Tcl_Command cmd, int objc, Tcl_Obj *const objv[])
{
    /* Substituting the arguments may run scripts, nested, that call the
     * forwarder again. */
    if (CStackExhausted(State(interp))) [[unlikely]] {
        return CallStackOverflow(interp);
    }
    ForwardRecord *rec = static_cast<ForwardRecord *>(tcl::CommandObjClientData(cmd));
    Tcl_Preserve(rec);
    // Queued before the owner is overwritten, since the callback has to carry the former one.
    tcl::AddCallback(interp, ForwarderDoneNR, rec, rec->owner, nullptr, nullptr);
    rec->owner = obj;
    return ForwardCall(rec, interp, objc, objv);
}

// Recognises a forwarder by its procedure alone; this is what makes casting its client data to a
// ForwardRecord valid.
bool IsForwarder(Tcl_Command cmd) { return tcl::CommandObjProc(cmd) == ForwardDispatch; }

/* A forwarder with a record of its own and the same definition. */
void CloneForwardCommand(Tcl_Interp *interp, Tcl_Command source, const char *target)
{
    ForwardRecord *original = static_cast<ForwardRecord *>(tcl::CommandObjClientData(source));
    ForwardRecord *rec = AllocZeroed<ForwardRecord>();
    *rec = *original;
    rec->owner = nullptr; /* invocation names the receiver */
    // The plain copy brought the pointer along without a hold; left in place, freeing the clone
    // would release the original's hold.
    rec->definer = nullptr;
    // Both records now point to the same values and each will release them once, so the clone
    // needs counts of its own.
    for (Tcl_Obj *value : {rec->target, rec->defaults, rec->methodPrefix, rec->argTemplates}) {
        if (value != nullptr) {
            Tcl_IncrRefCount(value);
        }
    }
    if (rec->earlyCmd != nullptr) {
        tcl::CommandPreserve(rec->earlyCmd);
    }
    Tcl_NRCreateCommand(interp, target, ForwardDispatch, ForwardDispatchNR, rec, ForwardFree);
}

// Rebuilds the words that follow the method name in a definition, or returns null when the name is
// no forwarder in the namespace. The list is new and unheld, so the caller takes it over.
Tcl_Obj *ForwardDefinition(Tcl_Interp *, Tcl_Namespace *ns, const char *name)
{
    Tcl_Command cmd = ns ? tcl::FindCommandInTable(ns, name) : nullptr;
    if (cmd == nullptr || !IsForwarder(cmd)) {
        return nullptr;
    }
    ForwardRecord *rec = static_cast<ForwardRecord *>(tcl::CommandObjClientData(cmd));
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    if (rec->methodPrefix != nullptr) {
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj("-methodprefix", -1));
        Tcl_ListObjAppendElement(nullptr, list, rec->methodPrefix);
    }
    if (rec->defaults != nullptr) {
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj("-default", -1));
        Tcl_ListObjAppendElement(nullptr, list, rec->defaults);
    }
    if (rec->objscope) {
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj("-objscope", -1));
    }
    // The target as stored: a relative name given with -objscope appears here fully qualified.
    Tcl_ListObjAppendElement(nullptr, list, rec->target);
    if (rec->argTemplates != nullptr) {
        // Splices the templates in as separate words, as they stood in the definition, instead of
        // nesting them as one list.
        Tcl_ListObjAppendList(nullptr, list, rec->argTemplates);
    }
    return list;
}

int ForwardMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *obj = ObjectReceiver(cd, interp, objv[0]);
    if (obj == nullptr) {
        return TCL_ERROR;
    }
    return DefineForward(interp, obj, objc, objv,
                         "forward method ?target? ?-default name? ?-objscope? ?-methodprefix string? ?args?", true);
}

int InstForwardMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarClass *cl = ClassReceiver(cd, interp, objv[0]);
    if (cl == nullptr) {
        return TCL_ERROR;
    }
    // The false at the end makes the forwarder a method for the class's instances; the cast back
    // to a class in DefineForward relies on cl being one.
    return DefineForward(interp, cl, objc, objv,
                         "instforward method ?target? ?-default name? ?-objscope? ?-methodprefix string? ?args?",
                         false);
}

} // namespace ekvar
