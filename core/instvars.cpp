/*
 * instvars.cpp --
 *
 *	Instance variables.  They live in the object's namespace or, while it
 *	has none, in a private variable table; every access goes through the
 *	object variable frame, which makes exactly these variables the visible
 *	ones.  Here are that frame, the methods set, exists, instvar, upvar,
 *	uplevel and vwait, parameter accessors, the calls of set, exists,
 *	incr, instvar and accessors that nothing else can take, run without a
 *	dispatch, ::ekvar::setinstvar and the exported functions for variables
 *	and extension client data.
 */

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "instvars.h"
#include "typecheck.h"
#include "boundary.h"
#include "invoke.h"
#include "lookup.h"
#include "hierarchy.h"
#include "callstack.h"
#include "errors.h"
#include "state.h"
#include "methods.h"
#include "objref.h"
#include "pool.h"
#include "values.h"
#include "records.h"
#include "tclinternals.h"

namespace ekvar {

/* Defined below; only this file uses them. */
/* Only Tcl's variable functions: it cannot throw, so parameter accessors,
 * which call nothing else, are noexcept without catching. */
static int GetOrSetInstVar(Tcl_Interp *interp, EkvarObject *obj, Tcl_Obj *name, Tcl_Obj *value) noexcept;
static int ImportInstVar(Tcl_Interp *interp, EkvarObject *obj, Tcl_Obj *name, Tcl_Obj *alias);
static int LinkInstVar(Tcl_Interp *interp, EkvarObject *obj, Tcl_Obj *name, Tcl_Obj *alias, bool direct, bool plain);

/* ---- the object variable frame ---- */

namespace {
/* The private tables that object variable frames of this thread show.  The
 * frames themselves are not always on the chain Tcl's frames make: inside a
 * coroutine, the frames of its caller are out of sight. */
thread_local std::vector<Tcl_HashTable *> *tablesInFrames EKVAR_INITIAL_EXEC = nullptr;

std::vector<Tcl_HashTable *> &TablesInFrames() { return PerThread(tablesInFrames); }

/* Frames mostly end in the reverse order of their start, but frames kept
 * across a yield end whenever their coroutines do: the entry to remove is the
 * last one showing this frame's table, not simply the last one. */
void ForgetShownTable(Tcl_HashTable *table)
{
    std::vector<Tcl_HashTable *> &shown = TablesInFrames();
    auto last = std::find(shown.rbegin(), shown.rend(), table);
    shown.erase(std::next(last).base());
}
} // namespace

// Two sources are asked because neither sees everything: the frame chain misses the callers of a
// running coroutine, and the thread's list holds only tables that an ObjectVarFrame pushed. Nested
// frames of one object enter the same table once each, so a table stays listed until the last of
// them has ended.
bool PrivateVarTableInUse(Tcl_Interp *interp, Tcl_HashTable *table)
{
    std::vector<Tcl_HashTable *> &shown = TablesInFrames();
    return tcl::FramesUseTable(interp, table) || std::find(shown.begin(), shown.end(), table) != shown.end();
}

ObjectVarFrame::ObjectVarFrame(Tcl_Interp *interp, EkvarObject *obj) : interp_(interp), obj_(obj)
{
    if (NamespaceOf(obj) != nullptr) {
        namespaceOnly_ = true;
        tcl::PushNamespaceFrame(interp, &frame_, NamespaceOf(obj));
        return;
    }
    namespaceOnly_ = false;
    if (obj->privateVars == nullptr) {
        /* Every frame of the object shares one table, so it exists before the push. */
        obj->privateVars = tcl::NewLocalVarTable();
        allocatedTable_ = true;
    }
    EkvarRuntimeState *rs = State(interp);
    shownTable_ = obj->privateVars;
    tcl::PushLocalsFrame(interp, &frame_, FakeNamespace(interp), &rs->fakeProc, shownTable_);
    TablesInFrames().push_back(shownTable_);
}

ObjectVarFrame::~ObjectVarFrame()
{
    if (namespaceOnly_) {
        tcl::PopFrame(interp_);
        return;
    }
    Tcl_HashTable *table = tcl::DetachFrameLocals(&frame_);
    tcl::PopFrame(interp_);
    ForgetShownTable(shownTable_);
    if (table == nullptr || PrivateVarTableInUse(interp_, table)) {
        return;
    }
    if (table != obj_->privateVars) {
        tcl::DeleteVarTable(interp_, table); /* orphaned by a clean-up during the frame */
    } else if (allocatedTable_ && table->numEntries == 0) {
        obj_->privateVars = nullptr;
        tcl::DeleteVarTable(interp_, table);
    }
}

/* ---- the calling method's variable frame ---- */

CallerVarFrame::CallerVarFrame(Tcl_Interp *interp, bool when) : interp_(interp)
{
    // With `when` false nothing is switched, and changed_ stays false, so leave() and the
    // destructor do nothing.
    if (!when) {
        return;
    }
    EkvarRuntimeState *rs = State(interp);
    CallStackEntry *e = FindActiveFrameBelow(interp, 0);
    Tcl_CallFrame *varFrame = tcl::CurrentVarFrame(interp);
    if (e == rs->top || varFrame == nullptr) {
        return;
    }
    Tcl_CallFrame *frame;
    // Entry e lies below the top, so e + 1 is a valid entry: the call made from within e. The
    // frame from which that call was made is where e's code stands now; if the upper entry has no
    // frame recorded, e's own frame serves instead.
    if (e != nullptr) {
        Tcl_CallFrame *above = (e + 1)->currentFramePtr;
        frame = above ? tcl::FrameCaller(above) : e->currentFramePtr;
    } else {
        frame = varFrame;
        // Without an active method below, the caller is plain Tcl code: the walk goes outwards
        // past frames that are not procedures and past the running method's own frame, and ends at
        // the global frame if no procedure is found.
        while (frame != nullptr && (!tcl::FrameIsProc(frame) || frame == rs->top->currentFramePtr)) {
            frame = tcl::FrameCaller(frame);
        }
        if (frame == nullptr) {
            frame = tcl::GlobalFrame(interp);
        }
    }
    if (frame == nullptr) {
        return;
    }
    saved_ = varFrame;
    changed_ = true;
    tcl::SetCurrentVarFrame(interp, frame);
}

// May be called early and more than once: changed_ makes the second call, at the latest that of
// the destructor, do nothing.
void CallerVarFrame::leave()
{
    if (changed_) {
        tcl::SetCurrentVarFrame(interp_, saved_);
        changed_ = false;
    }
}

/* ---- variable operations ---- */

Tcl_HashTable *ObjectVarTable(EkvarObject *obj)
{
    return NamespaceOf(obj) ? tcl::NamespaceVarTable(NamespaceOf(obj)) : obj->privateVars;
}

Tcl_Var FindClassVar(EkvarObject *obj, const char *name)
{
    Tcl_HashTable *table = ObjectVarTable(obj);
    // An object with neither a namespace nor a private table has no variables yet, hence the null
    // check.
    return table ? tcl::FindVarInTable(table, name) : nullptr;
}

namespace {
/* A name that a lookup in the object's frame takes as it stands: not
 * qualified, not an array element, not empty.  IsPlainSingleName repeats
 * these rules in its one scan of instvar's words: a change here goes there
 * too. */
bool IsPlainVarName(Tcl_Obj *name)
{
    Tcl_Size length;
    const char *text = StringOf(name, &length);
    if (length == 0) {
        return false;
    }
    bool opensIndex = false;
    for (int i = 0; i < length; i++) {
        if (text[i] == ':' && text[i + 1] == ':') {
            return false;
        }
        opensIndex = opensIndex || text[i] == '(';
    }
    return !opensIndex || text[length - 1] != ')';
}
} // namespace

namespace {
/* Whether a lookup through Tcl in the object variable frame could find
 * anything but the object's own table: variable resolvers, or a namespace
 * that is going away. */
bool ObjectFrameSeesOthers(Tcl_Interp *interp, EkvarObject *obj)
{
    Tcl_Namespace *ns = NamespaceOf(obj);
    return ns != nullptr ? tcl::NamespaceIsDying(ns) || tcl::VarResolversSee(interp, ns)
                         : tcl::VarResolversSee(interp, FakeNamespace(interp));
}

/* The variable `name` (a plain one) in the object's table, made when
 * `create`; NULL when missing. */
inline Tcl_Var TableInstVar(EkvarObject *obj, Tcl_Obj *name, bool create)
{
    Tcl_Namespace *ns = NamespaceOf(obj);
    Tcl_HashTable *table = ns != nullptr ? tcl::NamespaceVarTable(ns) : obj->privateVars;
    if (table == nullptr && create) {
        table = obj->privateVars = tcl::NewLocalVarTable();
    }
    return table != nullptr ? tcl::TableVar(table, name, create) : nullptr;
}
} // namespace

/*
 * Looks the object's variable `name` up straight in its table, when a
 * lookup through Tcl in the object variable frame could find nothing else:
 * a plain name, no variable resolvers, a namespace that is not going away.
 * Returns false when that does not hold, and the caller takes the way
 * through Tcl; else *var is the variable, NULL when it is missing and not
 * to be created.
 */
static bool DirectInstVar(Tcl_Interp *interp, EkvarObject *obj, Tcl_Obj *name, bool create, Tcl_Var *var)
{
    if (ObjectFrameSeesOthers(interp, obj) || !IsPlainVarName(name)) {
        return false;
    }
    *var = TableInstVar(obj, name, create);
    return true;
}

int GetOrSetInstVar(Tcl_Interp *interp, EkvarObject *obj, Tcl_Obj *name, Tcl_Obj *value) noexcept
{
    Tcl_Obj *result;
    /* Traced variables take the object variable frame: their trace scripts
     * run in it.  A type check is no script. */
    Tcl_Var var = nullptr;
    unsigned refusals = TypeCheckRefusals();
    bool direct = DirectInstVar(interp, obj, name, value != nullptr, &var) && var != nullptr;
    if (direct && value != nullptr && tcl::VarIsTraced(var)) {
        switch (WriteTypeChecked(interp, var, name, value)) {
        case CheckedWrite::Stored:
            Tcl_SetObjResult(interp, value);
            return TCL_OK;
        case CheckedWrite::Refused:
            return MarkTypeCheckError(interp, refusals);
        case CheckedWrite::NotHere:
            break;
        }
    }
    if (direct && (!tcl::VarIsTraced(var) || TypeCheckedOnly(interp, var))) {
        result = value ? tcl::WriteVar(interp, var, name, value, TCL_LEAVE_ERR_MSG)
                       : tcl::ReadVar(interp, var, name, TCL_LEAVE_ERR_MSG);
        if (result == nullptr) {
            return value ? MarkTypeCheckError(interp, refusals) : TCL_ERROR;
        }
        Tcl_SetObjResult(interp, result);
        return TCL_OK;
    }
    {
        ObjectVarFrame frame(interp, obj);
        int flags = TCL_LEAVE_ERR_MSG | frame.scopeFlags();
        result = value ? Tcl_ObjSetVar2(interp, name, nullptr, value, flags)
                       : Tcl_ObjGetVar2(interp, name, nullptr, flags);
    }
    if (result == nullptr) {
        return value ? MarkTypeCheckError(interp, refusals) : TCL_ERROR;
    }
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

namespace {
bool IsArrayElementName(Tcl_Obj *name)
{
    Tcl_Size length;
    const char *text = Tcl_GetStringFromObj(name, &length);
    return length > 0 && text[length - 1] == ')' && std::strchr(text, '(') != nullptr;
}
} // namespace

bool HasInstVarEntry(Tcl_Interp *interp, EkvarObject *obj, Tcl_Obj *name)
{
    Tcl_Var var = nullptr;
    if (DirectInstVar(interp, obj, name, false, &var)) {
        return var != nullptr;
    }
    return VarExists(interp, obj, Tcl_GetString(name), nullptr, false, false);
}

bool VarExists(Tcl_Interp *interp, EkvarObject *obj, const char *name, const char *index, bool traceAware,
               bool definedOnly)
{
    ObjectVarFrame frame(interp, obj);
    tcl::OwnVariablesOnly ownOnly(NamespaceOf(obj));
    Tcl_Var var;
    if (traceAware) {
        var = tcl::TraceExistsVar(interp, name);
    } else {
        ObjRef nameObj(Tcl_NewStringObj(name, -1));
        var = tcl::LookupVar(interp, nameObj, index, index ? 0 : TCL_PARSE_PART1, "access", false);
    }
    return var != nullptr && (!definedOnly || !tcl::VarIsUndefined(var));
}

int ImportInstVar(Tcl_Interp *interp, EkvarObject *obj, Tcl_Obj *name, Tcl_Obj *alias)
{
    return LinkInstVar(interp, obj, name, alias, !ObjectFrameSeesOthers(interp, obj), IsPlainVarName(name));
}

namespace {
/* The variable through Tcl's lookup in the object variable frame, made
 * when missing. */
[[gnu::noinline]] Tcl_Var LookupInstVarInFrame(Tcl_Interp *interp, EkvarObject *obj, Tcl_Obj *name)
{
    ObjectVarFrame frame(interp, obj);
    return tcl::LookupVar(interp, name, nullptr, TCL_LEAVE_ERR_MSG | TCL_PARSE_PART1 | frame.scopeFlags(), "define",
                          true);
}

/* The error of a link that LinkLocalVariable refused. */
[[gnu::cold]] int LinkRefused(Tcl_Interp *interp, tcl::LinkStatus status, Tcl_Obj *alias)
{
    switch (status) {
    case tcl::LinkStatus::Itself:
        return KindError(interp, "VARIABLE", "can't instvar to variable itself", nullptr);
    case tcl::LinkStatus::Exists:
        return KindError(interp, "VARIABLE", "variable \"", Tcl_GetString(alias), "\" already exists", nullptr);
    case tcl::LinkStatus::Traced:
        return KindError(interp, "VARIABLE", "variable \"", Tcl_GetString(alias), "\" has traces: can't use for instvar",
                         nullptr);
    default:
        return TCL_ERROR;
    }
}

[[gnu::cold]] int CannotImport(Tcl_Interp *interp, EkvarObject *obj, Tcl_Obj *name, bool element)
{
    if (element) {
        return KindError(interp, "VARIABLE", "can't make instvar ", Tcl_GetString(name), " on ", ObjectName(obj),
                         ": variable cannot be an element in an array;", " use an alias or objeval.", nullptr);
    }
    return KindError(interp, "VARIABLE", "can't make instvar ", Tcl_GetString(name), ": can't find variable on ",
                     ObjectName(obj), nullptr);
}
} // namespace

/* ImportInstVar, told whether the object's table may be searched straight
 * (ObjectFrameSeesOthers false), which holds for all names of one call,
 * and whether the name is plain (IsPlainVarName). */
int LinkInstVar(Tcl_Interp *interp, EkvarObject *obj, Tcl_Obj *name, Tcl_Obj *alias, bool direct, bool plain)
{
    Tcl_Var var = direct && plain ? TableInstVar(obj, name, true) : LookupInstVarInFrame(interp, obj, name);
    if (var == nullptr) {
        return CannotImport(interp, obj, name, false);
    }
    if (alias == nullptr) {
        if (!plain && IsArrayElementName(name)) {
            return CannotImport(interp, obj, name, true);
        }
        alias = name;
    }
    tcl::LinkStatus status = tcl::LinkLocalVariable(interp, var, alias);
    if (status == tcl::LinkStatus::Linked || status == tcl::LinkStatus::NotProcFrame) [[likely]] {
        return TCL_OK;
    }
    return LinkRefused(interp, status, alias);
}

namespace {
/* Whether the word is, as a list, one element that is itself a plain
 * variable name (IsPlainVarName): one scan of a string it has already. */
bool IsPlainSingleName(Tcl_Obj *word)
{
    const char *text = word->bytes;
    Tcl_Size length = word->length;
    if (text == nullptr || length == 0) {
        return false;
    }
    bool opensIndex = false;
    for (Tcl_Size i = 0; i < length; i++) {
        switch (text[i]) {
        case ' ': case '\t': case '\n': case '\r': case '\v': case '\f':
        case '{': case '}': case '"': case '\\': case '\0':
            return false;
        case ':':
            if (text[i + 1] == ':') {
                return false;
            }
            break;
        case '(':
            opensIndex = true;
            break;
        default:
            break;
        }
    }
    return !opensIndex || text[length - 1] != ')';
}

/* Links the variables that the words name (a name, or {name alias}) into
 * the calling method's frame.  Linking runs no script: whether the table
 * may be searched straight holds for all the words. */
int ImportInstVars(Tcl_Interp *interp, EkvarObject *obj, int count, Tcl_Obj *const words[])
{
    RecordRef hold(obj);
    CallerVarFrame caller(interp, HasActiveChains(obj));
    if (tcl::CurrentVarFrame(interp) == tcl::GlobalFrame(interp)) {
        caller.leave();
        return KindError(interp, "VARIABLE", "instvar used on ", ObjectName(obj), ", but callstack is not in procedure scope",
                         nullptr);
    }
    bool direct = !ObjectFrameSeesOthers(interp, obj);
    int result = TCL_OK;
    for (int i = 0; i < count && result == TCL_OK; i++) {
        Tcl_Obj *word = words[i];
        if (IsPlainSingleName(word)) {
            result = LinkInstVar(interp, obj, word, nullptr, direct, true);
            continue;
        }
        ObjRef held(word);
        Tcl_Size length;
        Tcl_Obj **parts;
        if (Tcl_ListObjGetElements(interp, word, &length, &parts) != TCL_OK) {
            return TCL_ERROR;
        }
        if (length > 2) {
            return KindError(interp, "VARIABLE", "invalid variable specification '", Tcl_GetString(word), "'", nullptr);
        }
        ObjRef name(length == 0 ? word : parts[0]);
        ObjRef alias(length == 2 ? parts[1] : nullptr);
        result = ImportInstVar(interp, obj, name, alias.get());
    }
    return result;
}
} // namespace

/* ---- methods ---- */

int SetMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *obj = ObjectReceiver(cd, interp, objv[0]);
    if (obj == nullptr) {
        return TCL_ERROR;
    }
    if (objc < 2 || objc > 3) {
        return EkvarObjErrArgCnt(interp, obj->nameObj, "set var ?value?");
    }
    return GetOrSetInstVar(interp, obj, objv[1], objc == 3 ? objv[2] : nullptr);
}

// The variable's name is the word the accessor was called by, so one procedure serves every
// parameter: for `o width 5`, objv[0] is "width" and objv[1] is 5, and objc 2 means set. With objc
// 1 the value is read.
int ParameterAccessor(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
{
    EkvarObject *obj = ObjectReceiver(cd, interp, objv[0]);
    if (obj == nullptr) {
        return TCL_ERROR;
    }
    if (objc > 2) {
        return EkvarObjErrArgCnt(interp, obj->nameObj, "parameter ?value?");
    }
    return GetOrSetInstVar(interp, obj, objv[0], objc == 2 ? objv[1] : nullptr);
}

// Recognises accessors by their command procedure, so every command made for a parameter must be
// registered with exactly ParameterAccessor.
bool IsParameterAccessor(Tcl_Command cmd) { return tcl::CommandObjProc(cmd) == ParameterAccessor; }

namespace {
/* Whether the object's variable `name` exists with a value. */
bool InstVarExists(Tcl_Interp *interp, EkvarObject *obj, Tcl_Obj *name)
{
    /* Read traces run for `exists` as for `info exists`: a traced variable
     * takes the way through Tcl. */
    Tcl_Var var = nullptr;
    if (DirectInstVar(interp, obj, name, false, &var) && (var == nullptr || !tcl::VarIsTraced(var))) {
        return var != nullptr && !tcl::VarIsUndefined(var);
    }
    return VarExists(interp, obj, Tcl_GetString(name), nullptr, true, true);
}
} // namespace

int ExistsMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *obj = ObjectReceiver(cd, interp, objv[0]);
    if (obj == nullptr) {
        return TCL_ERROR;
    }
    if (objc != 2) {
        return EkvarObjErrArgCnt(interp, obj->nameObj, "exists var");
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(InstVarExists(interp, obj, objv[1]) ? 1 : 0));
    return TCL_OK;
}

int InstvarMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *obj = ObjectReceiver(cd, interp, objv[0]);
    if (obj == nullptr) {
        return TCL_ERROR;
    }
    if (objc < 2) {
        return EkvarObjErrArgCnt(interp, obj->nameObj, "instvar ?vars?");
    }
    return ImportInstVars(interp, obj, objc - 1, objv + 1);
}

int UpvarMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *obj = ObjectReceiver(cd, interp, objv[0]);
    if (obj == nullptr) {
        return TCL_ERROR;
    }
    if (objc < 3) {
        return EkvarObjErrArgCnt(interp, obj->nameObj, "?level? otherVar localVar ?otherVar localVar ...?");
    }
    ObjRef level;
    int first;
    // The variables come in pairs, so the parity of objc tells whether a level was given: `o upvar
    // x y` has objc 3 and gets the default level, `o upvar 1 x y` has objc 4 and uses 1.
    if (objc % 2 == 0) {
        level.reset(objv[1]);
        first = 2;
    } else {
        level.reset(LevelValueOf(interp, 0));
        first = 1;
    }
    // Tcl_UpVar2 counts a relative level from the current variable frame and puts the local link
    // there, so the calling method's frame has to stay current throughout the loop.
    CallerVarFrame caller(interp, HasActiveChains(obj));
    int result = TCL_OK;
    for (int i = first; i + 1 < objc && result == TCL_OK; i += 2) {
        result = Tcl_UpVar2(interp, Tcl_GetString(level), Tcl_GetString(objv[i]), nullptr,
                            Tcl_GetString(objv[i + 1]), 0);
    }
    return result;
}

int UplevelMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *obj = ObjectReceiver(cd, interp, objv[0]);
    if (obj == nullptr) {
        return TCL_ERROR;
    }
    static const char *const kUsage = "?level? command ?arg ...?";
    if (objc < 2) {
        return EkvarObjErrArgCnt(interp, obj->nameObj, kUsage);
    }
    Tcl_CallFrame *frame = nullptr;
    int first = 1;
    // A single word is always the command, even if it looks like a level. Otherwise the first word
    // is tried: a negative answer is an error, 0 means it is no level and belongs to the command,
    // and anything else means that `frame` is set.
    if (objc > 2) {
        int isLevel = tcl::GetFrameOfLevel(interp, objv[1], &frame);
        if (isLevel < 0) {
            return TCL_ERROR;
        }
        first = isLevel ? 2 : 1;
    }
    if (first >= objc) {
        return EkvarObjErrArgCnt(interp, obj->nameObj, kUsage);
    }
    if (frame == nullptr) {
        /* The calling method's frame; without one, Tcl's caller of the
         * current frame, as uplevel defaults to, never a global by surprise. */
        CallStackEntry *e = FindCallerFrame(interp, 1);
        if (e != nullptr && e->currentFramePtr != nullptr) {
            frame = e->currentFramePtr;
        } else {
            frame = tcl::FrameCallerVar(tcl::CurrentVarFrame(interp));
        }
        if (frame == nullptr) {
            frame = tcl::GlobalFrame(interp);
        }
    }
    // One word is evaluated as it is, several are joined as by concat. The reference keeps the
    // script alive while it runs.
    ObjRef script(objc - first == 1 ? objv[first] : Tcl_ConcatObj(objc - first, objv + first));
    Tcl_CallFrame *saved = tcl::CurrentVarFrame(interp);
    // Only the variable frame is switched. Errors come back as return codes, so the line after the
    // evaluation restores it in every outcome before the error text is extended.
    tcl::SetCurrentVarFrame(interp, frame);
    int result = Tcl_EvalObjEx(interp, script, TCL_EVAL_DIRECT);
    tcl::SetCurrentVarFrame(interp, saved);
    if (result == TCL_ERROR) {
        Tcl_AppendObjToErrorInfo(interp, Tcl_ObjPrintf("\n    (\"uplevel\" body line %d)", Tcl_GetErrorLine(interp)));
    }
    return result;
}

namespace {
// The client data is the address of the waiting call's local flag, so the trace must be removed
// before that call returns. Returning null tells Tcl that the trace raised no error.
char *VwaitTrace(ClientData cd, Tcl_Interp *, const char *, const char *, int) noexcept
{
    *static_cast<bool *>(cd) = true;
    return nullptr;
}
} // namespace

int VwaitMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *obj = ObjectReceiver(cd, interp, objv[0]);
    if (obj == nullptr) {
        return TCL_ERROR;
    }
    if (objc != 2) {
        return EkvarObjErrArgCnt(interp, obj->nameObj, "vwait varname");
    }
    // Scripts run by the events may destroy the object; its record must still be there when the
    // frame below ends.
    RecordRef hold(obj);
    const char *name = Tcl_GetString(objv[1]);
    Tcl_Var var;
    {
        ObjectVarFrame frame(interp, obj);
        // Creates the variable if it is missing, so that there is one to trace. Its entry also
        // keeps a private table made for this short frame from being dropped at the end of the
        // block.
        var = tcl::LookupVar(interp, objv[1], nullptr, frame.scopeFlags(), "obj vwait", true);
    }
    if (var == nullptr) {
        return KindError(interp, "VARIABLE", "Can't lookup (and create) variable ", name, " on ", ObjectName(obj), nullptr);
    }
    bool done = false;
    bool foundEvent = true;
    {
        // This frame stays open during the whole wait, so the trace is set and removed on a name
        // resolved among the same object's variables. It also keeps a private table marked as in
        // use while events run.
        ObjectVarFrame frame(interp, obj);
        int flags = TCL_TRACE_WRITES | TCL_TRACE_UNSETS | frame.scopeFlags();
        if (Tcl_TraceVar2(interp, name, nullptr, flags, VwaitTrace, &done) != TCL_OK) {
            return TCL_ERROR;
        }
        /* Like Tcl's vwait, the wait ends when the interpreter is cancelled
         * or runs out of its limits, which only command execution checks. */
        bool stopped = false;
        while (!done && foundEvent && !Tcl_InterpDeleted(interp)) {
            // Tcl_DoOneEvent returns 0 when there is nothing left to wait for; the loop then ends
            // and the error below reports an endless wait.
            foundEvent = Tcl_DoOneEvent(TCL_ALL_EVENTS) != 0;
            if (Tcl_Canceled(interp, TCL_LEAVE_ERR_MSG) == TCL_ERROR) {
                stopped = true;
                break;
            }
            if (Tcl_LimitExceeded(interp)) {
                Tcl_SetObjResult(interp, Tcl_NewStringObj("limit exceeded", -1));
                stopped = true;
                break;
            }
        }
        // Tcl removes a trace only if flags, procedure and client data match those it was set
        // with, hence the shared `flags`. It runs before the stopped case returns too, as `done`
        // ends with this call.
        Tcl_UntraceVar2(interp, name, nullptr, flags, VwaitTrace, &done);
        if (stopped) {
            return TCL_ERROR;
        }
    }
    // Scripts run by the events may have left a result of their own, which must not become that of
    // vwait. A deleted interpreter also gets here and returns TCL_OK.
    Tcl_ResetResult(interp);
    if (!foundEvent) {
        return KindError(interp, "VARIABLE", "can't wait for variable \"", name, "\":  would wait forever", nullptr);
    }
    return TCL_OK;
}

/* ---- the variable methods called straight ---- */

namespace {

/* The built-in variable methods that calls may reach without a dispatch. */
enum class VarBuiltin { Set, Exists, Incr, Instvar };
constexpr int kVarBuiltinCount = 4;

/* Tcl's incr as the start-up found it: the method incr runs it among the
 * object's variables. */
std::atomic<Tcl_ObjCmdProc *> tclIncrProc{nullptr};

/* Which built-in variable method reaches a class's objects, found along its
 * precedence order and kept while no method namespace gained a command
 * and no order changed; a slot of a small table per thread, chosen by the
 * class. */
struct BuiltinReach {
    const EkvarClass *cls;
    std::uint64_t creations;
    unsigned int epoch;
    unsigned int known;                /* bits of the methods looked up */
    Tcl_Command cmd[kVarBuiltinCount]; /* one reference; NULL: another command has the name */
    int cmdEpoch[kVarBuiltinCount];
    EkvarClass *owner[kVarBuiltinCount];

    void Forget(int index)
    {
        if (cmd[index] != nullptr) {
            tcl::CommandRelease(cmd[index]);
            cmd[index] = nullptr;
        }
    }
    void ForgetAll()
    {
        for (int i = 0; i < kVarBuiltinCount; i++) {
            Forget(i);
        }
        known = 0;
    }
};
constexpr unsigned int kReachSlots = 16;
struct BuiltinReaches {
    BuiltinReach slots[kReachSlots] = {};
    ~BuiltinReaches()
    {
        for (BuiltinReach &slot : slots) {
            slot.ForgetAll();
        }
    }
};
thread_local BuiltinReaches *builtinReaches EKVAR_INITIAL_EXEC = nullptr;

/* The names, in the order of VarBuiltin. */
constexpr const char *kVarBuiltinNames[kVarBuiltinCount] = {"set", "exists", "incr", "instvar"};

/* Whether every name passes MayNameVarBuiltin, the filter before every
 * call: a name that did not would never run straight. */
constexpr bool NamesPassVarBuiltinFilter()
{
    for (const char *name : kVarBuiltinNames) {
        unsigned length = 0;
        while (name[length] != '\0') {
            length++;
        }
        if (length < kVarBuiltinShortest || length > kVarBuiltinLongest ||
            ((1u << (name[0] & 31)) & kVarBuiltinFirstLetters) == 0) {
            return false;
        }
    }
    return true;
}
static_assert(NamesPassVarBuiltinFilter(), "MayNameVarBuiltin must let every built-in variable method's name through");

const tcl::HashedName &VarBuiltinName(VarBuiltin which)
{
    static const tcl::HashedName names[kVarBuiltinCount] = {
        tcl::HashName(kVarBuiltinNames[0]), tcl::HashName(kVarBuiltinNames[1]), tcl::HashName(kVarBuiltinNames[2]),
        tcl::HashName(kVarBuiltinNames[3])};
    return names[static_cast<int>(which)];
}

/* Whether the command is the built-in method itself (or an alias of it). */
bool IsBuiltinVarMethod(Tcl_Command cmd, VarBuiltin which)
{
    Tcl_ObjCmdProc *proc = tcl::CommandObjProc(cmd);
    if (tcl::CommandObjClientData(cmd) != nullptr) {
        return which == VarBuiltin::Incr && proc == ObjectScopeAliasProc &&
               static_cast<ObjectScopeAlias *>(tcl::CommandObjClientData(cmd))->objectScope;
    }
    switch (which) {
    case VarBuiltin::Set:
        return proc == Guarded<SetMethod>;
    case VarBuiltin::Exists:
        return proc == Guarded<ExistsMethod>;
    case VarBuiltin::Instvar:
        return proc == Guarded<InstvarMethod>;
    case VarBuiltin::Incr:
        break;
    }
    return false;
}

/* The built-in method that the class's objects reach under the name, with
 * the class that has it in *owner; NULL when another command has the name. */
Tcl_Command ReachedBuiltin(EkvarClass *cls, VarBuiltin which, EkvarClass **owner)
{
    int index = static_cast<int>(which);
    BuiltinReach &slot =
        PerThread(builtinReaches).slots[(reinterpret_cast<std::uintptr_t>(cls) >> 6) & (kReachSlots - 1)];
    bool current = slot.cls == cls && slot.creations == tcl::CommandCreationCount() &&
                   slot.epoch == PrecedenceEpoch() && tcl::CommandCreationWatched();
    if (current && (slot.known & (1u << index))) {
        if (slot.cmd[index] != nullptr && tcl::CommandEpoch(slot.cmd[index]) == slot.cmdEpoch[index]) {
            *owner = slot.owner[index];
            return slot.cmd[index];
        }
        if (slot.cmd[index] == nullptr) {
            return nullptr;
        }
    }
    if (!current) {
        slot.ForgetAll();
        slot.cls = cls;
        slot.creations = tcl::CommandCreationCount();
        slot.epoch = PrecedenceEpoch();
    }
    slot.Forget(index);
    Tcl_Command cmd = nullptr;
    ClassList *position = FindMethodInPrecedence(cls, VarBuiltinName(which), &cmd);
    if (position == nullptr || !IsBuiltinVarMethod(cmd, which) || tcl::CommandIsDeleted(cmd)) {
        cmd = nullptr;
    }
    if (cmd != nullptr) {
        /* Held, so that its epoch stays readable after a deletion. */
        tcl::CommandPreserve(cmd);
    }
    slot.known |= 1u << index;
    slot.cmd[index] = cmd;
    slot.cmdEpoch[index] = cmd ? tcl::CommandEpoch(cmd) : 0;
    slot.owner[index] = position ? position->cls : nullptr;
    *owner = slot.owner[index];
    return cmd;
}

/* Whether the alias behind the method incr runs Tcl's own incr now. */
bool RunsTclIncr(Tcl_Command method)
{
    Tcl_Command target = static_cast<ObjectScopeAlias *>(tcl::CommandObjClientData(method))->target;
    return !tcl::CommandIsDeleted(target) && !tcl::CommandIsHidden(target) &&
           tcl::CommandObjProc(target) == tclIncrProc.load(std::memory_order_relaxed) &&
           tcl::CommandNreProc(target) == nullptr;
}

/* incr of a variable that exists with a scalar value and has no traces,
 * straight in the object's table; false when that does not hold. */
bool IncrInstVarDirectly(Tcl_Interp *interp, EkvarObject *obj, Tcl_Obj *name, Tcl_Obj *amount, int *result)
{
    Tcl_Var var = nullptr;
    if (!DirectInstVar(interp, obj, name, false, &var) || var == nullptr || tcl::VarIsTraced(var) ||
        !tcl::VarIsDefinedScalar(var)) {
        return false;
    }
    Tcl_Obj *value = tcl::IncrVar(interp, var, name, amount, TCL_LEAVE_ERR_MSG);
    if (value == nullptr) {
        *result = TCL_ERROR;
    } else {
        Tcl_SetObjResult(interp, value);
        *result = TCL_OK;
    }
    return true;
}

/* The built-in variable method that the word names, if any. */
bool NamesVarBuiltin(Tcl_Obj *word, VarBuiltin *which)
{
    const char *s = word->bytes;
    if (s == nullptr) {
        return false;
    }
    switch (word->length) {
    case 3:
        *which = VarBuiltin::Set;
        return std::memcmp(s, "set", 3) == 0;
    case 4:
        *which = VarBuiltin::Incr;
        return std::memcmp(s, "incr", 4) == 0;
    case 6:
        *which = VarBuiltin::Exists;
        return std::memcmp(s, "exists", 6) == 0;
    case 7:
        *which = VarBuiltin::Instvar;
        return std::memcmp(s, "instvar", 7) == 0;
    default:
        return false;
    }
}

/* Whether nothing but the class's methods can take a call of the object:
 * no filters, no mixins, no invariants to check, no unknown handling due. */
bool OnlyClassMethodsAnswer(EkvarRuntimeState *rs, EkvarObject *obj)
{
    constexpr unsigned short kOrders = OBJ_HAS_FILTER_ORDER | OBJ_HAS_MIXIN_ORDER;
    constexpr unsigned short kCurrent = OBJ_FILTER_ORDER_CURRENT | OBJ_MIXIN_ORDER_CURRENT;
    return (obj->flags & (kOrders | kCurrent)) == kCurrent && obj->nameObj != nullptr && obj->interp != nullptr &&
           obj->cls != nullptr && !TearingDown(rs) && !rs->unknownPending &&
           !(CheckOptions(obj) & (CHECK_INSTINVAR | CHECK_INVAR)) && !CStackExhausted(rs);
}

/* Whether the words fit the method: those that do not get its usage error
 * from the ordinary call. */
bool TakesWordCount(VarBuiltin which, int objc)
{
    switch (which) {
    case VarBuiltin::Set:
    case VarBuiltin::Incr:
        return objc == 3 || objc == 4;
    case VarBuiltin::Exists:
        return objc == 3;
    case VarBuiltin::Instvar:
        return objc >= 3;
    }
    return false;
}

} // namespace

void RememberTclIncr(Tcl_Command incr) { tclIncrProc.store(tcl::CommandObjProc(incr), std::memory_order_relaxed); }

bool CallVarBuiltinStraight(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, int objc,
                            Tcl_Obj *const objv[], int *result)
{
    VarBuiltin which;
    if (!NamesVarBuiltin(objv[1], &which) || !TakesWordCount(which, objc) || !OnlyClassMethodsAnswer(rs, obj)) {
        return false;
    }
    /* A method of the object's own comes first. */
    Tcl_Namespace *ns = NamespaceOf(obj);
    if (ns != nullptr && LookupMethodInNamespace(VarBuiltinName(which), ns) != nullptr) {
        return false;
    }
    EkvarClass *owner = nullptr;
    Tcl_Command cmd = ReachedBuiltin(obj->cls, which, &owner);
    if (cmd == nullptr || (which == VarBuiltin::Incr && !RunsTclIncr(cmd))) {
        return false;
    }
    /* What the ordinary call holds: the method may destroy the object, and
     * a trace the class that the error trace names. */
    RecordRef hold(obj);
    ObjRef name(obj->nameObj);
    ObjRef ownerName(owner != nullptr ? owner->nameObj : nullptr);
    rs->destroyedDuringCall = 0;
    switch (which) {
    case VarBuiltin::Set:
        *result = GetOrSetInstVar(interp, obj, objv[2], objc == 4 ? objv[3] : nullptr);
        break;
    case VarBuiltin::Exists:
        Tcl_SetObjResult(interp, Tcl_NewIntObj(InstVarExists(interp, obj, objv[2]) ? 1 : 0));
        *result = TCL_OK;
        break;
    case VarBuiltin::Incr:
        if (!IncrInstVarDirectly(interp, obj, objv[2], objc == 4 ? objv[3] : nullptr, result)) {
            return false;
        }
        break;
    case VarBuiltin::Instvar:
        *result = ImportInstVars(interp, obj, objc - 2, objv + 2);
        break;
    }
    if (*result == TCL_ERROR) {
        EkvarErrInProc(interp, name, ownerName, Tcl_GetString(objv[1]));
    }
    return true;
}

bool CallAccessorStraight(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, Tcl_Command cmd,
                          EkvarClass *owner, int objc, Tcl_Obj *const objv[], int *result)
{
    if (objc > 3 || tcl::CommandObjClientData(cmd) != nullptr ||
        obj->interp == nullptr || rs->unknownPending || (CheckOptions(obj) & (CHECK_INSTINVAR | CHECK_INVAR))) {
        return false;
    }
    RecordRef hold(obj);
    ObjRef name(obj->nameObj);
    ObjRef ownerName(owner != nullptr ? owner->nameObj : nullptr); /* a trace may destroy the class */
    rs->destroyedDuringCall = 0;
    *result = GetOrSetInstVar(interp, obj, objv[1], objc == 3 ? objv[2] : nullptr);
    if (*result == TCL_ERROR) {
        EkvarErrInProc(interp, name, ownerName, Tcl_GetString(objv[1]));
    }
    return true;
}

int SetInstVarObjCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 3 || objc > 4) {
        return EkvarObjErrArgCnt(interp, objv[0], "obj var ?value?");
    }
    EkvarObject *obj = nullptr;
    if (ObjectFromValue(interp, objv[1], &obj) != TCL_OK) {
        return EkvarObjErrType(interp, objv[0], "Object");
    }
    return GetOrSetInstVar(interp, obj, objv[2], objc == 4 ? objv[3] : nullptr);
}

} // namespace ekvar

using namespace ekvar;

extern "C" {

// The caller's flags are passed on with the frame's scope flag added, so a message is left only if
// the caller asks for it with TCL_LEAVE_ERR_MSG; a null return means failure. The frame ends after
// the Tcl call has returned.
Tcl_Obj *EkvarOSetInstVar2(EkvarObject *obj, Tcl_Interp *interp, Tcl_Obj *name1, Tcl_Obj *name2, Tcl_Obj *value,
                           int flags)
{
    ObjectVarFrame frame(interp, obj);
    return Tcl_ObjSetVar2(interp, name1, name2, value, flags | frame.scopeFlags());
}

Tcl_Obj *EkvarOGetInstVar2(EkvarObject *obj, Tcl_Interp *interp, Tcl_Obj *name1, Tcl_Obj *name2, int flags)
{
    ObjectVarFrame frame(interp, obj);
    return Tcl_ObjGetVar2(interp, name1, name2, flags | frame.scopeFlags());
}

int EkvarUnsetInstVar2(EkvarObject *obj, Tcl_Interp *interp, const char *name1, const char *name2, int flags)
{
    ObjectVarFrame frame(interp, obj);
    return Tcl_UnsetVar2(interp, name1, name2, flags | frame.scopeFlags());
}

Tcl_Obj *EkvarOSetInstVar(EkvarObject *obj, Tcl_Interp *interp, Tcl_Obj *name, Tcl_Obj *value, int flags)
{
    // With TCL_PARSE_PART1 a name such as "a(1)" is split into array and element, as there is no
    // second name here to carry the element.
    return EkvarOSetInstVar2(obj, interp, name, nullptr, value, flags | TCL_PARSE_PART1);
}

Tcl_Obj *EkvarOGetInstVar(EkvarObject *obj, Tcl_Interp *interp, Tcl_Obj *name, int flags)
{
    return EkvarOGetInstVar2(obj, interp, name, nullptr, flags | TCL_PARSE_PART1);
}

// Links into the variable frame that is current at the call; unlike InstvarMethod it does not
// switch to the calling method's frame first. A null destName keeps the variable's own name, which
// rules out array elements.
int EkvarInstVar(Tcl_Interp *interp, EkvarObject *obj, const char *name, const char *destName)
{
    ObjRef nameObj(Tcl_NewStringObj(name, -1));
    ObjRef alias(destName ? Tcl_NewStringObj(destName, -1) : nullptr);
    return ImportInstVar(interp, obj, nameObj, alias.get());
}

// The extras part of the record is made on demand, so objects without such data carry none. The
// pointer is stored as given, and an earlier one is overwritten without being freed.
void EkvarSetObjClientData(EkvarObject *obj, ClientData data) { EnsureObjectExtras(obj)->clientData = data; }

ClientData EkvarGetObjClientData(EkvarObject *obj)
{
    // Reading never creates the extras: a null object, or one without them, yields null, the same
    // answer as for data set to null.
    return (obj && obj->extras) ? obj->extras->clientData : nullptr;
}

void EkvarSetClassClientData(EkvarClass *cl, ClientData data) { EnsureClassExtras(cl)->clientData = data; }

ClientData EkvarGetClassClientData(EkvarClass *cl)
{
    return (cl && cl->classExtras) ? cl->classExtras->clientData : nullptr;
}

} // extern "C"
