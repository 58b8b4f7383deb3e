/*
 * parameters.cpp --
 *
 *	What an object receives while it is created: the defaults and init
 *	scripts its classes keep in __defaults and __initcmds, and the option
 *	words that `configure` turns into method calls; inside a coroutine
 *	both go on in a callback after an option's method or a default's
 *	setter that yielded.  Also parameter accessor methods, `parameter` and
 *	`parameterclass` on classes, the name generator `autoname` and the
 *	global switches of ::ekvar::configure.
 */

#include <cctype>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "parameters.h"
#include "callstack.h"
#include "create.h"
#include "dispatch.h"
#include "hierarchy.h"
#include "state.h"
#include "instvars.h"
#include "methods.h"
#include "mixins.h"
#include "objref.h"
#include "pool.h"
#include "shadow.h"
#include "values.h"
#include "records.h"
#include "tclinternals.h"
#include "typecheck.h"

namespace ekvar {

/* Defined below; only this file uses them. */
static int SearchDefaults(Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cls);

namespace {

// How configure reads a word: Argument is plain data, Option is a "-name" whose arguments are the
// words after it, and ListOption is one list value that carries both the name and its arguments.
enum class WordKind { Argument, Option, ListOption };

/* A copy of a list's elements, each held while options run scripts. */
using HeldWords = std::vector<ObjRef>;

/* "-name" with a letter after the dash: so "-1" or "--x" are arguments. */
bool IsOptionText(const char *text)
{
    return text[0] == '-' && static_cast<unsigned char>(text[1]) < 128 &&
           std::isalpha(static_cast<unsigned char>(text[1]));
}

bool IsListSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/* Whether the text may be a list of two or more elements whose first one
 * begins with a dash: it has a separator, and its first element begins with
 * a dash, a brace or quote around it, or a backslash. */
bool MayBeListOption(const char *text)
{
    while (IsListSpace(*text)) {
        text++;
    }
    if (*text != '-' && *text != '{' && *text != '"' && *text != '\\') {
        return false;
    }
    for (; *text != '\0'; text++) {
        if (IsListSpace(*text)) {
            return true;
        }
    }
    return false;
}

/*
 * What a word of `configure` means follows from its text alone, as for
 * every Tcl value: a word whose text reads as a list of two or more
 * elements, the first of them an option, is an option with its arguments;
 * otherwise a word that is an option's text is an option without them.
 * For an option, `name`/`nameLength` get the method's name (the option's
 * text after its dash) and `args`/`count` its arguments: the words after
 * it, or the list's elements, which the call of the method holds.
 */
WordKind ClassifyConfigureWord(Tcl_Obj *word, const char **name = nullptr, Tcl_Size *nameLength = nullptr,
                               Tcl_Obj *const **args = nullptr, int *count = nullptr)
{
    Tcl_Size textLength;
    const char *text = Tcl_GetStringFromObj(word, &textLength);
    Tcl_Size length;
    Tcl_Obj **items;
    if (MayBeListOption(text) && Tcl_ListObjGetElements(nullptr, word, &length, &items) == TCL_OK && length > 1 &&
        IsOptionText(Tcl_GetString(items[0]))) {
        if (name != nullptr) {
            *name = Tcl_GetStringFromObj(items[0], nameLength) + 1;
            --*nameLength;
            *args = items + 1;
            *count = static_cast<int>(length - 1);
        }
        return WordKind::ListOption;
    }
    if (IsOptionText(text)) {
        if (name != nullptr) {
            *name = text + 1;
            *nameLength = textLength - 1;
        }
        return WordKind::Option;
    }
    return WordKind::Argument;
}

/* The method name of an option, the one kept in its place of the runtime
 * state (rs->optionNames) when that has the same text, so that the method's
 * lookup stays cached on it; else a new one that takes the place.  The
 * caller holds what it uses: the place may be taken by another option. */
Tcl_Obj *OptionMethodName(EkvarRuntimeState *rs, const char *name, Tcl_Size length)
{
    size_t place = (static_cast<size_t>(length) * 31 + static_cast<unsigned char>(name[0]) +
                    static_cast<unsigned char>(name[length - 1])) %
                   OPTION_NAME_PLACES;
    Tcl_Obj *&known = rs->optionNames[place];
    if (known != nullptr) {
        Tcl_Size knownLength;
        const char *knownText = Tcl_GetStringFromObj(known, &knownLength);
        if (knownLength == length && std::memcmp(knownText, name, static_cast<size_t>(length)) == 0) {
            return known;
        }
        Tcl_DecrRefCount(known);
    }
    known = Tcl_NewStringObj(name, length);
    Tcl_IncrRefCount(known);
    return known;
}

/*
 * A call of the built-in configure, which calls its option methods inside
 * Tcl's non-recursive engine: it walks the words on the C stack while the
 * methods end there, and inside a coroutine goes on in a callback after a
 * method that did not (which may have yielded).  The words are its
 * caller's, valid until the call ends; the object's name is held, since an
 * option may destroy the object, which then no longer has one.
 */
struct ConfigureWalk {
    EkvarObject *obj;
    Tcl_Obj *objName;
    int objc;
    Tcl_Obj *const *objv;
    int first;        /* the first option word */
    int next;         /* the word after the running option's */
    Tcl_Obj *method;  /* the running option's method name, held */
    bool suspended;   /* the walk lives in a record of its own */
    ConfigureWalk *nextSpare;
};

int WalkOptions(Tcl_Interp *interp, ConfigureWalk *walk);

/* configure's answer: how many words came before the options. */
int AnswerWordsBeforeOptions(Tcl_Interp *interp, int first)
{
    Tcl_ResetResult(interp);
    Tcl_SetObjResult(interp, Tcl_NewIntObj(first - 1));
    return TCL_OK;
}

/* Gives back what the walk held, and its record once it has one. */
int EndWalk(ConfigureWalk *walk, int result)
{
    Tcl_DecrRefCount(walk->objName);
    if (walk->suspended) {
        ReleaseObjectRecord(walk->obj);
        SpareRecords<ConfigureWalk>::Give(walk);
    }
    return result;
}

/* The end of an option's method: the error names the option. */
int OptionEnded(Tcl_Interp *interp, ConfigureWalk *walk, int result)
{
    if (result != TCL_OK) {
        Tcl_AppendResult(interp, " during '", Tcl_GetString(walk->objName), " ", Tcl_GetString(walk->method), "'",
                         nullptr);
    }
    Tcl_DecrRefCount(walk->method);
    walk->method = nullptr;
    return result;
}

/* After an option's method that did not end at once.  data: the walk. */
int OptionEndedNR(ClientData data[], Tcl_Interp *interp, int result) noexcept
{
    ConfigureWalk *walk = static_cast<ConfigureWalk *>(data[0]);
    if (OptionEnded(interp, walk, result) != TCL_OK) {
        return EndWalk(walk, TCL_ERROR);
    }
    return WalkOptions(interp, walk);
}

/*
 * Calls the option's method with the words from `args`.  Only inside a
 * coroutine can the method suspend: there the walk goes on in a callback
 * after it, in a record of its own (`scheduled` says so); anywhere else it
 * runs to its end here, as a method called from C does.
 */
int CallOption(Tcl_Interp *interp, ConfigureWalk *&walk, int count, Tcl_Obj *const args[], bool *scheduled)
{
    bool canSuspend = tcl::InCoroutine(interp);
    if (!canSuspend && CStackExhausted(State(interp))) [[unlikely]] {
        return CallStackOverflow(interp);
    }
    tcl::CallbackMark mark = tcl::MarkCallbacks(interp);
    int result = CallMethodNR(walk->obj, interp, walk->method, count, args, DISPATCH_IN_UNKNOWN);
    if (!tcl::CallbacksAddedSince(interp, mark)) {
        return result;
    }
    if (!canSuspend) {
        return tcl::RunCallbacksToMark(interp, result, mark);
    }
    if (!walk->suspended) {
        ConfigureWalk *record = SpareRecords<ConfigureWalk>::Take();
        *record = *walk;
        record->suspended = true;
        record->obj->refCount++;
        walk = record;
    }
    tcl::AddCallbackAt(interp, mark, OptionEndedNR, walk, nullptr, nullptr, nullptr);
    *scheduled = true;
    return result;
}

/* The walk from walk->next on; its end answers how many words came before
 * the options. */
int WalkOptions(Tcl_Interp *interp, ConfigureWalk *walk)
{
    while (walk->next < walk->objc) {
        Tcl_ResetResult(interp);
        int i = walk->next;
        Tcl_Obj *const *args = walk->objv + i + 1;
        int count = 0;
        const char *name;
        Tcl_Size nameLength;
        WordKind kind = ClassifyConfigureWord(walk->objv[i], &name, &nameLength, &args, &count);
        if (kind == WordKind::Argument) {
            return EndWalk(walk, EkvarVarErrMsg(interp, Tcl_GetString(walk->objName), " configure: unexpected argument '",
                                                Tcl_GetString(walk->objv[i]), "' between parameters", nullptr));
        }
        walk->next = i + 1;
        if (kind == WordKind::Option) {
            while (walk->next < walk->objc && ClassifyConfigureWord(walk->objv[walk->next]) == WordKind::Argument) {
                walk->next++;
            }
            count = walk->next - i - 1;
        }
        walk->method = OptionMethodName(State(interp), name, nameLength);
        Tcl_IncrRefCount(walk->method);
        if (std::strcmp(name, "init") == 0) {
            walk->obj->flags |= OBJ_INIT_DONE;
        }
        bool scheduled = false;
        int result = CallOption(interp, walk, count, args, &scheduled);
        if (scheduled) {
            return result;
        }
        if (OptionEnded(interp, walk, result) != TCL_OK) {
            return EndWalk(walk, TCL_ERROR);
        }
    }
    return EndWalk(walk, AnswerWordsBeforeOptions(interp, walk->first));
}

} // namespace

int ConfigureMethodNR(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *obj = ObjectReceiver(cd, interp, objv[0]);
    if (obj == nullptr) {
        return TCL_ERROR;
    }
    int first = 1;
    while (first < objc && ClassifyConfigureWord(objv[first]) == WordKind::Argument) {
        first++;
    }
    if (first == objc) { /* no options: nothing to walk */
        return AnswerWordsBeforeOptions(interp, first);
    }
    ConfigureWalk walk = {obj, obj->nameObj, objc, objv, first, first, nullptr, false, nullptr};
    Tcl_IncrRefCount(walk.objName);
    return WalkOptions(interp, &walk);
}

int ConfigureMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return Tcl_NRCallObjProc(interp, ConfigureMethodNR, cd, objc, objv);
}

/* ---- defaults ---- */

namespace {

/* The scalar elements of an array variable, held by value. */
std::vector<std::pair<ObjRef, ObjRef>> ScalarElements(Tcl_Var array)
{
    // The result is a snapshot: scripts run for one element may set or unset others, which would
    // upset a search running over the live hash table.
    std::vector<std::pair<ObjRef, ObjRef>> elements;
    Tcl_HashTable *table = tcl::VarArrayTable(array);
    if (table != nullptr) {
        elements.reserve(static_cast<size_t>(table->numEntries));
    }
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = table ? Tcl_FirstHashEntry(table, &search) : nullptr; h != nullptr;
         h = Tcl_NextHashEntry(&search)) {
        Tcl_Var element = tcl::VarOfHashEntry(h);
        Tcl_Obj *value = tcl::VarScalarValue(element);
        // Elements without a scalar value, such as ones that exist but are unset, are left out.
        if (value != nullptr) {
            elements.emplace_back(std::piecewise_construct, std::forward_as_tuple(tcl::VarNameOfHashEntry(h)),
                                  std::forward_as_tuple(value));
        }
    }
    return elements;
}

bool NeedsSubstitution(const char *text)
{
    // A "$" anywhere is enough, but "[" counts only with a "]" after it, so "a]b[" is used
    // literally. A backslash alone does not cause substitution either.
    if (std::strchr(text, '$') != nullptr) {
        return true;
    }
    const char *open = std::strchr(text, '[');
    return open != nullptr && std::strchr(open, ']') != nullptr;
}

bool ArrayHasElement(Tcl_Var array, Tcl_Obj *name)
{
    // The table is keyed by Tcl values, hence the name value itself as the key. Only the presence
    // of an entry is tested, not whether it has a value; a null array has no elements.
    Tcl_HashTable *table = array ? tcl::VarArrayTable(array) : nullptr;
    return table != nullptr && Tcl_FindHashEntry(table, reinterpret_cast<char *>(name)) != nullptr;
}

/* Appends the classes of the list, each held: the scripts of defaults may
 * change orders or destroy classes. */
void HoldClasses(ClassList *list, std::vector<RecordRef> &held)
{
    // Copying the classes out of the list matters because a script may cause the orders to be
    // recomputed while they are being walked.
    for (; list != nullptr; list = list->next) {
        held.emplace_back(list->cls);
    }
}

/* The held class, unless it has been destroyed since. */
EkvarClass *LiveClass(const RecordRef &held)
{
    // The reference keeps the record, not the class alive: a class destroyed by an earlier script
    // yields NULL here and is passed over.
    EkvarObject *obj = held.get();
    return (obj != nullptr && IsAlive(obj)) ? AsClass(obj) : nullptr;
}

/* The default's text substituted in a method frame of the object. */
int SubstituteDefault(Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cls, Tcl_Obj *defaultValue, ObjRef &value)
{
    if (PushMethodFrame(interp, obj, cls, nullptr, 0, nullptr, FRAME_METHOD) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    Tcl_Obj *words[2] = {GlobalName(interp, NAME_SUBST), defaultValue};
    int result = CallWrappedCommand(interp, NAME_SUBST, 2, words);
    PopMethodFrame(interp);
    if (result == TCL_OK) {
        value.reset(Tcl_GetObjResult(interp));
    }
    return result;
}

/* The value a default gives the object's variable `name`; left empty when
 * the variable exists already.  Inlined: it runs for every default of a
 * creation. */
[[gnu::always_inline]] inline int DefaultValue(Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cls, Tcl_Obj *name,
                                               Tcl_Obj *defaultValue, ObjRef &value)
{
    /* Only whether the variable can be read counts: asking for no message
     * spares formatting an error text that would be thrown away. */
    if (EkvarOGetInstVar2(obj, interp, name, nullptr, TCL_PARSE_PART1) != nullptr) {
        return TCL_OK;
    }
    Tcl_ResetResult(interp); /* the default is applied from an empty result */
    if (NeedsSubstitution(Tcl_GetString(defaultValue))) {
        return SubstituteDefault(interp, obj, cls, defaultValue, value);
    }
    value.reset(defaultValue);
    return TCL_OK;
}

/* Applies a default through its setter, run to its end. */
int ApplyDefault(Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cls, Tcl_Obj *name, Tcl_Obj *defaultValue)
{
    ObjRef value;
    int result = DefaultValue(interp, obj, cls, name, defaultValue, value);
    if (result != TCL_OK || !value) {
        return result;
    }
    Tcl_Obj *args[1] = {value.get()};
    return InvokeMethodByName(obj, interp, name, 3, args, 0);
}

/* The init commands of class k (the array initcmds), after its defaults. */
int RunInitCommands(Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cls, EkvarClass *k, Tcl_Var initcmds)
{
    for (auto &element : ScalarElements(initcmds)) {
        Tcl_Var defaults = FindClassVar(k, "__defaults");
        bool wanted = ArrayHasElement(defaults, element.first) || !HasInstVarEntry(interp, obj, element.first);
        if (!wanted || Tcl_GetString(element.second)[0] == '\0') {
            continue;
        }
        ObjectVarFrame frame(interp, obj);
        /* A type check alone is put on directly: it needs no method
         * context, and its script is no more than the call. */
        if (IsTypeCheckAttachment(element.second)) {
            if (RunTypeCheckAttachment(interp, element.second) != TCL_OK) {
                return TCL_ERROR;
            }
            continue;
        }
        if (PushMethodFrame(interp, obj, cls, nullptr, 0, nullptr, FRAME_METHOD) != TCL_OK) {
            return TCL_ERROR;
        }
        int result = Tcl_EvalObjEx(interp, element.second, TCL_EVAL_DIRECT);
        PopMethodFrame(interp);
        if (result != TCL_OK) {
            return result;
        }
    }
    return TCL_OK;
}

/* The init commands of class k, if it has any. */
[[gnu::always_inline]] inline int ApplyInitCommands(Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cls, EkvarClass *k)
{
    Tcl_Var initcmds = FindClassVar(k, "__initcmds");
    if (initcmds == nullptr || !tcl::VarIsArray(initcmds)) {
        return TCL_OK;
    }
    return RunInitCommands(interp, obj, cls, k, initcmds);
}

/* The defaults of class k, each setter run to its end, then its init
 * commands.  WalkDefaults takes the same steps in the same order inside a
 * coroutine: a change to one goes to the other. */
int ApplyClassDefaults(Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cls, EkvarClass *k)
{
    Tcl_Var defaults = FindClassVar(k, "__defaults");
    if (defaults != nullptr && tcl::VarIsArray(defaults)) {
        for (auto &element : ScalarElements(defaults)) {
            if (ApplyDefault(interp, obj, cls, element.first, element.second) != TCL_OK) {
                return TCL_ERROR;
            }
        }
    }
    return ApplyInitCommands(interp, obj, cls, k);
}

/*
 * The search of the defaults inside a coroutine, where a setter may
 * suspend: it walks the classes on the C stack while the setters end there
 * and goes on in a callback after one that did not.  It lives in an
 * allocation of its own and holds the object, the classes, and the current
 * class's defaults by value.  The setters run in the caller's variable
 * frame: one of the object's, on the C stack, could not outlive a setter
 * that suspends.
 */
struct DefaultsWalk {
    EkvarObject *obj;
    EkvarClass *cls;
    std::vector<RecordRef> classes;
    size_t nextClass = 0;
    EkvarClass *current = nullptr; /* the class whose defaults are applied */
    std::vector<std::pair<ObjRef, ObjRef>> defaults;
    size_t nextDefault = 0;
};

int WalkDefaults(Tcl_Interp *interp, DefaultsWalk *walk);

int EndDefaultsWalk(DefaultsWalk *walk, int result)
{
    ReleaseObjectRecord(walk->obj);
    delete walk;
    return result;
}

/* After a setter that did not end at once.  data: the walk. */
int DefaultEndedNR(ClientData data[], Tcl_Interp *interp, int result) noexcept
{
    DefaultsWalk *walk = static_cast<DefaultsWalk *>(data[0]);
    if (result != TCL_OK) {
        return EndDefaultsWalk(walk, TCL_ERROR);
    }
    if (!IsAlive(walk->obj)) {
        return EndDefaultsWalk(walk, DestroyedReceiver(interp, GlobalName(interp, NAME_SEARCH_DEFAULTS)));
    }
    return WalkDefaults(interp, walk);
}

/* Applies the next default of the walk; `scheduled` says that its setter
 * did not end at once and the walk goes on after it. */
int WalkOneDefault(Tcl_Interp *interp, DefaultsWalk *walk, bool *scheduled)
{
    auto &element = walk->defaults[walk->nextDefault++];
    ObjRef value;
    int result = DefaultValue(interp, walk->obj, walk->cls, element.first, element.second, value);
    if (result != TCL_OK || !value) {
        return result;
    }
    Tcl_Obj *args[1] = {value.get()};
    tcl::CallbackMark mark = tcl::MarkCallbacks(interp);
    result = CallMethodNR(walk->obj, interp, element.first, 1, args, 0);
    if (tcl::CallbacksAddedSince(interp, mark)) {
        tcl::AddCallbackAt(interp, mark, DefaultEndedNR, walk, nullptr, nullptr, nullptr);
        *scheduled = true;
    }
    return result;
}

/* Starts on the next live class, its defaults held by value.  False at the
 * end of the classes. */
bool NextDefaultsClass(DefaultsWalk *walk)
{
    while (walk->nextClass < walk->classes.size()) {
        EkvarClass *k = LiveClass(walk->classes[walk->nextClass++]);
        if (k == nullptr) {
            continue;
        }
        walk->current = k;
        walk->nextDefault = 0;
        Tcl_Var defaults = FindClassVar(k, "__defaults");
        if (defaults != nullptr && tcl::VarIsArray(defaults)) {
            walk->defaults = ScalarElements(defaults);
        } else {
            walk->defaults.clear();
        }
        return true;
    }
    return false;
}

/* The walk from where it stands: per class its defaults, then its init
 * commands. */
int WalkDefaults(Tcl_Interp *interp, DefaultsWalk *walk)
{
    for (;;) {
        if (walk->nextDefault < walk->defaults.size()) {
            bool scheduled = false;
            int result = WalkOneDefault(interp, walk, &scheduled);
            if (scheduled) {
                return result;
            }
            if (result != TCL_OK) {
                return EndDefaultsWalk(walk, TCL_ERROR);
            }
            continue;
        }
        if (walk->current != nullptr) {
            EkvarClass *k = walk->current;
            walk->current = nullptr;
            if (ApplyInitCommands(interp, walk->obj, walk->cls, k) != TCL_OK) {
                return EndDefaultsWalk(walk, TCL_ERROR);
            }
        }
        if (!NextDefaultsClass(walk)) {
            return EndDefaultsWalk(walk, TCL_OK);
        }
    }
}

} // namespace

namespace {
bool KeepsDefaults(EkvarClass *k)
{
    // Either array is enough; its content is not looked at.
    return FindClassVar(k, "__defaults") != nullptr || FindClassVar(k, "__initcmds") != nullptr;
}

/* Whether a class of the object's mixins or precedence keeps defaults. */
bool AnyDefaults(EkvarObject *obj, EkvarClass *cls)
{
    for (CmdList *m = MixinOrderOf(obj); m != nullptr; m = m->next) {
        EkvarClass *mixin = ClassOfCommand(m->cmdPtr);
        if (mixin != nullptr && KeepsDefaults(mixin)) {
            return true;
        }
    }
    for (ClassList *c = ComputePrecedence(cls); c != nullptr; c = c->next) {
        if (KeepsDefaults(c->cls)) {
            return true;
        }
    }
    return false;
}
} // namespace

int SearchDefaults(Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cls)
{
    EnsureMixinOrder(interp, obj);
    if (!AnyDefaults(obj, cls)) {
        return TCL_OK;
    }
    std::vector<RecordRef> classes;
    classes.reserve(8); /* one allocation for the orders of most classes */
    if (obj->flags & (OBJ_MIXIN_ORDER_CURRENT | OBJ_HAS_MIXIN_ORDER)) {
        for (CmdList *m = MixinOrderOf(obj); m != nullptr; m = m->next) {
            if (EkvarClass *mixin = ClassOfCommand(m->cmdPtr)) {
                classes.emplace_back(mixin);
            }
        }
    }
    HoldClasses(ComputePrecedence(cls), classes);
    /* Only inside a coroutine can a setter suspend. */
    if (tcl::InCoroutine(interp)) {
        obj->refCount++;
        return WalkDefaults(interp, new DefaultsWalk{obj, cls, std::move(classes), 0, nullptr, {}, 0});
    }
    ObjectVarFrame frame(interp, obj);
    for (const RecordRef &held : classes) {
        if (EkvarClass *k = LiveClass(held)) {
            if (ApplyClassDefaults(interp, obj, cls, k) != TCL_OK) {
                return TCL_ERROR;
            }
        }
    }
    return TCL_OK;
}

int SearchDefaultsMethodNR(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarClass *pc = AsClass(Receiver(cd));
    if (pc == nullptr) {
        return EkvarObjErrType(interp, objv[0], "Class");
    }
    if (objc != 2) {
        return EkvarObjErrArgCnt(interp, pc->nameObj, "searchDefaults obj");
    }
    EkvarObject *obj = nullptr;
    if (ObjectFromValue(interp, objv[1], &obj) != TCL_OK || obj->nameObj == nullptr) {
        return EkvarVarErrMsg(interp, "Can't find default object ", Tcl_GetString(objv[1]), nullptr);
    }
    RecordRef hold(obj);
    return SearchDefaults(interp, obj, obj->cls);
}

int SearchDefaultsMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return Tcl_NRCallObjProc(interp, SearchDefaultsMethodNR, cd, objc, objv);
}

/* ---- parameters ---- */

int ParameterMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarClass *cl = AsClass(Receiver(cd));
    if (cl == nullptr) {
        return EkvarObjErrType(interp, objv[0], "Class");
    }
    if (objc != 2) {
        return EkvarObjErrArgCnt(interp, cl->nameObj, "parameter ?params?");
    }
    if (cl->parameters != nullptr) {
        Tcl_DecrRefCount(cl->parameters);
        cl->parameters = nullptr;
    }
    if (Tcl_GetString(objv[1])[0] == '\0') {
        return TCL_OK;
    }
    cl->parameters = objv[1];
    Tcl_IncrRefCount(cl->parameters);
    ObjRef params(objv[1]);
    Tcl_Size count;
    Tcl_Obj **elements;
    if (Tcl_ListObjGetElements(interp, params, &count, &elements) != TCL_OK) {
        return TCL_ERROR;
    }
    HeldWords held;
    for (int i = 0; i < count; i++) {
        held.emplace_back(elements[i]);
    }
    ObjRef clName(cl->nameObj);
    Tcl_Obj *mkGetterSetter = GlobalName(interp, NAME_MK_GETTERSETTER);
    for (const ObjRef &element : held) {
        Tcl_Obj *further[1] = {element.get()};
        if (CallParameterClass(cl, interp, mkGetterSetter, clName, 1, further, 0) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int ParameterClassMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarClass *cl = AsClass(Receiver(cd));
    if (cl == nullptr) {
        return EkvarObjErrType(interp, objv[0], "Class");
    }
    if (objc != 2) {
        return EkvarObjErrArgCnt(interp, cl->nameObj, "parameterclass cl");
    }
    // The old value is released first, and an empty argument stops there. The extras are allocated
    // only when there is a name to store, so clearing never creates them.
    if (cl->classExtras != nullptr && cl->classExtras->parameterClass != nullptr) {
        Tcl_DecrRefCount(cl->classExtras->parameterClass);
        cl->classExtras->parameterClass = nullptr;
    }
    if (Tcl_GetString(objv[1])[0] != '\0') {
        EnsureClassExtras(cl)->parameterClass = objv[1];
        Tcl_IncrRefCount(objv[1]);
    }
    return TCL_OK;
}

int ParameterCmdMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *obj = ObjectReceiver(cd, interp, objv[0]);
    if (obj == nullptr) {
        return TCL_ERROR;
    }
    if (objc < 2) {
        return EkvarObjErrArgCnt(interp, obj->nameObj, "parametercmd name");
    }
    // A method of a single object lives in the object's namespace, which is made on demand; on
    // failure the message is already in the result.
    if (EnsureObjectNamespace(interp, obj) == nullptr) {
        return TCL_ERROR;
    }
    EkvarAddPMethod(interp, obj, Tcl_GetString(objv[1]), ParameterAccessor, nullptr, nullptr);
    return TCL_OK;
}

int InstParameterCmdMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarClass *cl = AsClass(Receiver(cd));
    if (cl == nullptr) {
        return EkvarObjErrType(interp, objv[0], "Class");
    }
    if (objc < 2) {
        return EkvarObjErrArgCnt(interp, cl->nameObj, "instparametercmd name");
    }
    // The class counterpart of parametercmd: the same accessor function, registered for the
    // instances of the class.
    EkvarAddIMethod(interp, cl, Tcl_GetString(objv[1]), ParameterAccessor, nullptr, nullptr);
    return TCL_OK;
}

/* ---- autoname ---- */

namespace {

bool IsFormatString(const std::string &name)
{
    // "%%" is skipped as a pair, so "a%%b" is no format and keeps both signs, while "win%03d" is
    // one. A single "%" at the end also counts as one.
    for (size_t i = 0; i < name.size(); i++) {
        if (name[i] == '%') {
            if (i + 1 < name.size() && name[i + 1] == '%') {
                i++;
                continue;
            }
            return true;
        }
    }
    return false;
}

// Counters live in an array variable of the object, indexed by the base name as given. "Foo"
// yields Foo1, and then with instance set foo2, because the case is changed only after the counter
// was found. Returns NULL only when the format command fails.
Tcl_Obj *AutoName(Tcl_Interp *interp, Tcl_Obj *base, EkvarObject *obj, bool instance, bool reset)
{
    ObjRef counter;
    {
        // The inner block ends the variable frame before format is called, so that command does
        // not run in the object's variable scope.
        ObjectVarFrame frame(interp, obj);
        int flags = frame.scopeFlags();
        ObjRef array(GlobalName(interp, NAME_AUTONAMES));
        Tcl_Obj *current = Tcl_ObjGetVar2(interp, array, base, flags);
        if (current != nullptr) {
            int n;
            if (Tcl_GetIntFromObj(nullptr, current, &n) != TCL_OK) {
                n = 0; /* a counter that is no integer starts again */
            }
            // Setting the variable may free the value current points to; from here on current only
            // tells whether a counter existed.
            counter.reset(Tcl_NewIntObj(n + 1));
            Tcl_ObjSetVar2(interp, array, base, counter, flags);
        }
        // A reset removes the counter and returns an empty name, so the next call for this base
        // starts at 1 again.
        if (reset) {
            if (current != nullptr) {
                Tcl_UnsetVar2(interp, Tcl_GetString(array), Tcl_GetString(base), flags);
            }
            return Tcl_NewObj();
        }
        if (current == nullptr) {
            counter.reset(Tcl_NewIntObj(1));
            Tcl_ObjSetVar2(interp, array, base, counter, flags);
        }
    }
    std::string name = Tcl_GetString(base);
    if (instance && !name.empty() && name[0] >= 'A' && name[0] <= 'Z') {
        name[0] = static_cast<char>(name[0] - 'A' + 'a');
    }
    if (!IsFormatString(name)) {
        name += Tcl_GetString(counter);
        return Tcl_NewStringObj(name.c_str(), static_cast<int>(name.size()));
    }
    // The format command overwrites the interpreter result, so the earlier one is put aside. With
    // "win%03d" and counter 7 it gives "win007".
    SavedResult saved(interp);
    ObjRef format(Tcl_NewStringObj(name.c_str(), static_cast<int>(name.size())));
    Tcl_Obj *words[3] = {GlobalName(interp, NAME_FORMAT), format, counter};
    if (Tcl_EvalObjv(interp, 3, words, 0) != TCL_OK) {
        return nullptr;
    }
    // Copied before the restore, which replaces the result the name is read from.
    Tcl_Obj *result = Tcl_DuplicateObj(Tcl_GetObjResult(interp));
    saved.restore();
    return result;
}

} // namespace

int AutonameMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *obj = ObjectReceiver(cd, interp, objv[0]);
    if (obj == nullptr) {
        return TCL_ERROR;
    }
    bool instance = false;
    bool reset = false;
    Tcl_Obj *base;
    // With a single argument even "-reset" is taken as the base name; the switches are recognized
    // only when a name follows.
    if (objc == 2) {
        base = objv[1];
    } else if (objc == 3 && std::strcmp(Tcl_GetString(objv[1]), "-instance") == 0) {
        instance = true;
        base = objv[2];
    } else if (objc == 3 && std::strcmp(Tcl_GetString(objv[1]), "-reset") == 0) {
        reset = true;
        base = objv[2];
    } else {
        return EkvarObjErrArgCnt(interp, obj->nameObj, "autoname [-instance | -reset] name");
    }
    Tcl_Obj *name = AutoName(interp, base, obj, instance, reset);
    if (name == nullptr) {
        return EkvarVarErrMsg(interp, "Autoname failed. Probably format string (with %) was not well-formed", nullptr);
    }
    Tcl_SetObjResult(interp, name);
    return TCL_OK;
}

/* ---- ::ekvar::configure ---- */

int ConfigureObjCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const kOptions[] = {"filter", "softrecreate", nullptr};
    if (objc < 2 || objc > 3) {
        return EkvarObjErrArgCnt(interp, objv[0], "filter|softrecreate ?on|off?");
    }
    int option;
    if (Tcl_GetIndexFromObj(interp, objv[1], kOptions, "option", 0, &option) != TCL_OK) {
        return TCL_ERROR;
    }
    int value = 0;
    if (objc == 3 && Tcl_GetBooleanFromObj(interp, objv[2], &value) != TCL_OK) {
        return TCL_ERROR;
    }
    EkvarRuntimeState *rs = State(interp);
    int &setting = option == 0 ? rs->filtersEnabled : rs->softRecreate;
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(setting));
    if (objc == 3) {
        setting = value;
    }
    return TCL_OK;
}

} // namespace ekvar
