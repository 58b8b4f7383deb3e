/*
 * objref.cpp --
 *
 *	The bridge between names and records: the Tcl value type "EkvarObject"
 *	that caches an object record inside a Tcl value, lookups from names,
 *	values, commands and namespaces to records, the qualification of
 *	relative names, and object namespaces, which objects get on demand.
 */

#include <cstdio>
#include <mutex>

#include "objref.h"
#include "dispatch.h"
#include "errors.h"
#include "state.h"
#include "instvars.h"
#include "pool.h"
#include "values.h"
#include "records.h"
#include "tclinternals.h"

namespace ekvar {

/* Defined below; only this file uses them. */
static Tcl_Namespace *AttachNamespace(Tcl_Interp *interp, EkvarObject *record, const char *name,
                                      Tcl_NamespaceDeleteProc *gone);
static void MethodNamespaceGone(ClientData record) noexcept;
static Tcl_Namespace *makeObjNamespace(Tcl_Interp *interp, EkvarObject *obj);

namespace {

void FreeObjectRep(Tcl_Obj *value) noexcept;
void DupObjectRep(Tcl_Obj *src, Tcl_Obj *dup) noexcept;
void UpdateObjectString(Tcl_Obj *value) noexcept;
int SetObjectFromAny(Tcl_Interp *interp, Tcl_Obj *value) noexcept;

EkvarObject *RecordOf(Tcl_Obj *value) { return static_cast<EkvarObject *>(value->internalRep.twoPtrValue.ptr1); }

void SetRecord(Tcl_Obj *value, EkvarObject *obj)
{
    value->internalRep.twoPtrValue.ptr1 = obj;
    value->internalRep.twoPtrValue.ptr2 = nullptr;
    value->typePtr = &objectType;
}

/* Tcl's command-name type, looked up once per process, by whichever thread
 * asks first. */
const Tcl_ObjType *CommandNameType()
{
    static std::once_flag once;
    static const Tcl_ObjType *type = nullptr;
    std::call_once(once, [] { type = Tcl_GetObjType("cmdName"); });
    return type;
}

void FreeObjectRep(Tcl_Obj *value) noexcept
{
    EkvarObject *obj = RecordOf(value);
    if (obj != nullptr) {
        ReleaseObjectRecord(obj);
    }
    value->internalRep.twoPtrValue.ptr1 = nullptr;
    value->typePtr = nullptr;
}

bool CanNameItself(EkvarObject *obj)
{
    return obj != nullptr && obj->command != nullptr && !(obj->flags & OBJ_DESTROY_STARTED);
}

void DupObjectRep(Tcl_Obj *src, Tcl_Obj *dup) noexcept
{
    EkvarObject *obj = RecordOf(src);
    if (dup->bytes == nullptr && CanNameItself(obj)) {
        /* A name not written yet is written now, while the record can give it. */
        Tcl_Size length;
        const char *text = Tcl_GetStringFromObj(src, &length);
        dup->bytes = static_cast<char *>(ckalloc(length + 1));
        std::memcpy(dup->bytes, text, length + 1);
        dup->length = length;
    }
    SetRecord(dup, obj);
    if (obj != nullptr) {
        obj->refCount++;
    }
}

/* A value without a string is a record's name, whose string is the full
 * name of its object. */
bool IsRelativeName(Tcl_Obj *value)
{
    return value->bytes != nullptr && !(value->bytes[0] == ':' && value->bytes[1] == ':');
}

void SetEmptyString(Tcl_Obj *value)
{
    value->bytes = static_cast<char *>(ckalloc(1));
    value->bytes[0] = '\0';
    value->length = 0;
}

void UpdateObjectString(Tcl_Obj *value) noexcept
{
    EkvarObject *obj = RecordOf(value);
    if (!CanNameItself(obj)) {
        if (obj != nullptr && (obj->flags & OBJ_DESTROY_STARTED)) {
            std::fputs("try to read string of deleted command\n", stderr);
        }
        FreeObjectRep(value);
        SetEmptyString(value);
        return;
    }
    /* "::ns::name", or "::name" in the global namespace, in one allocation. */
    const char *nsName = CommandNamespaceName(obj->command);
    const char *simple = tcl::CommandName(obj->command);
    size_t prefix = std::strlen(nsName);
    if (prefix == 2) {
        prefix = 0; /* "::" */
    }
    size_t length = std::strlen(simple);
    value->bytes = static_cast<char *>(ckalloc(static_cast<unsigned>(prefix + 2 + length + 1)));
    std::memcpy(value->bytes, nsName, prefix);
    std::memcpy(value->bytes + prefix, "::", 2);
    std::memcpy(value->bytes + prefix + 2, simple, length + 1);
    value->length = static_cast<int>(prefix + 2 + length);
}

int SetObjectFromAny(Tcl_Interp *interp, Tcl_Obj *value) noexcept
{
    const char *name = Tcl_GetString(value);
    EkvarObject *obj;
    if (name[0] == ':' && name[1] == ':') {
        obj = FindObjectByName(interp, name);
    } else {
        ObjRef qualified(QualifyInNamespace(interp, name, CallerNamespace(interp)));
        obj = FindObjectByName(interp, Tcl_GetString(qualified));
        if (obj == nullptr) {
            Tcl_DString global;
            Tcl_DStringInit(&global);
            Tcl_DStringAppend(&global, "::", 2);
            Tcl_DStringAppend(&global, name, -1);
            obj = FindObjectByName(interp, Tcl_DStringValue(&global));
            Tcl_DStringFree(&global);
        }
    }
    if (obj == nullptr) {
        return TCL_ERROR;
    }
    /* The record may be reached through the old representation too. */
    obj->refCount++;
    if (value->typePtr != nullptr && value->typePtr->freeIntRepProc != nullptr) {
        value->typePtr->freeIntRepProc(value);
    }
    SetRecord(value, obj);
    return TCL_OK;
}

} // namespace

namespace {
/* Tcl 9.0's type record has more fields (a version, the procedures of
 * abstract lists), which stay empty. */
constexpr Tcl_ObjType ObjectType()
{
    Tcl_ObjType type{};
    type.name = "EkvarObject";
    type.freeIntRepProc = FreeObjectRep;
    type.dupIntRepProc = DupObjectRep;
    type.updateStringProc = UpdateObjectString;
    type.setFromAnyProc = SetObjectFromAny;
    return type;
}
} // namespace

const Tcl_ObjType objectType = ObjectType();

void RegisterObjectType() { Tcl_RegisterObjType(&objectType); }

/*
 * The name value of a new record; it holds one unit of the record's
 * refCount.  Its string is made from the command on first use (many objects
 * are never named as values); KeepObjectName makes it before the command or
 * the record can no longer give it.
 */
Tcl_Obj *NewObjectNameValue(EkvarObject *obj)
{
    Tcl_Obj *value = Tcl_NewObj();
    Tcl_InvalidateStringRep(value);
    SetRecord(value, obj);
    obj->refCount++;
    return value;
}

void KeepObjectName(EkvarObject *obj)
{
    if (obj->nameObj != nullptr && CanNameItself(obj)) {
        Tcl_GetString(obj->nameObj);
    }
}

/* From here on the record no longer gives its name: it is written first. */
void MarkDestroyStarted(EkvarObject *obj)
{
    KeepObjectName(obj);
    obj->flags |= OBJ_DESTROY_STARTED;
}

Tcl_Command ResolveCommandName(Tcl_Interp *interp, const char *name, Tcl_Namespace *ns)
{
    Tcl_Command cmd = (name[0] == ':' && name[1] == ':') ? tcl::FindCommandByFullName(interp, name)
                                                         : Tcl_FindCommand(interp, name, ns, 0);
    return cmd ? tcl::OriginalCommand(cmd) : nullptr;
}

EkvarObject *FindObjectByName(Tcl_Interp *interp, const char *name)
{
    Tcl_Command cmd = ResolveCommandName(interp, name, nullptr);
    if (cmd != nullptr && IsObjectCommand(cmd)) {
        return static_cast<EkvarObject *>(tcl::CommandObjClientData(cmd));
    }
    return nullptr;
}

EkvarClass *FindClassByName(Tcl_Interp *interp, const char *name)
{
    return AsClass(FindObjectByName(interp, name));
}

int ObjectFromValue(Tcl_Interp *interp, Tcl_Obj *value, EkvarObject **out)
{
    if (value->typePtr == &objectType) {
        if (out == nullptr) {
            return TCL_OK;
        }
        EkvarObject *obj = RecordOf(value);
        if ((obj->flags & OBJ_TORN_DOWN) || IsRelativeName(value)) {
            /* A new object of the same name may exist by now; a relative
             * name means what it names from where it is used now. */
            FreeObjectRep(value);
            if (SetObjectFromAny(interp, value) != TCL_OK) {
                return TCL_ERROR;
            }
            obj = RecordOf(value);
        }
        *out = obj;
        return TCL_OK;
    }
    if (value->typePtr == CommandNameType() && !IsRelativeName(value)) {
        /* Tcl resolves a relative command name from the current namespace,
         * an object name is resolved from the caller's: only a full name
         * means the same to both. */
        Tcl_Command cmd = Tcl_GetCommandFromObj(interp, value);
        EkvarObject *obj = cmd ? ObjectOfCommand(cmd) : nullptr;
        if (obj != nullptr) {
            if (out != nullptr) {
                *out = obj;
            }
            return TCL_OK;
        }
    }
    if (SetObjectFromAny(interp, value) != TCL_OK) {
        return TCL_ERROR;
    }
    if (out != nullptr) {
        *out = RecordOf(value);
    }
    return TCL_OK;
}

/* An object's command is told by its procedure, dispatch's object command. */
bool IsObjectCommand(Tcl_Command cmd) { return tcl::CommandObjProc(cmd) == ObjectCommandProc; }

EkvarObject *ObjectOfCommand(Tcl_Command cmd)
{
    if (IsObjectCommand(cmd) && tcl::CommandEpoch(cmd) == 0) {
        return static_cast<EkvarObject *>(tcl::CommandObjClientData(cmd));
    }
    return nullptr;
}

EkvarClass *ClassOfCommand(Tcl_Command cmd) { return AsClass(ObjectOfCommand(cmd)); }

const char *CommandNamespaceName(Tcl_Command cmd)
{
    Tcl_Namespace *ns = tcl::CommandNamespace(cmd);
    return ns ? ns->fullName : "";
}

EkvarClass *ClassOfMethodNamespace(Tcl_Interp *interp, const char *nsName)
{
    static constexpr char kPrefix[] = "::ekvar::classes";
    constexpr size_t kPrefixLength = sizeof(kPrefix) - 1;
    if (std::strncmp(nsName, kPrefix, kPrefixLength) == 0 && nsName[kPrefixLength] != '\0') {
        return FindClassByName(interp, nsName + kPrefixLength);
    }
    return nullptr;
}

/* The class whose method namespace holds the command, or NULL. */
EkvarClass *ClassOwningCommand(Tcl_Interp *interp, Tcl_Command cmd)
{
    /* A class's method namespace names the class as its client data: no
     * lookup of the class by name for the common case of every filter call. */
    Tcl_Namespace *ns = tcl::CommandNamespace(cmd);
    if (ns != nullptr && ns->deleteProc == MethodNamespaceGone && ns->clientData != nullptr) {
        EkvarClass *cl = static_cast<EkvarClass *>(ns->clientData);
        if (cl->methodNs == ns && IsAlive(cl)) {
            return cl;
        }
    }
    return ClassOfMethodNamespace(interp, CommandNamespaceName(cmd));
}

Tcl_Obj *QualifyInNamespace(Tcl_Interp *interp, const char *name, Tcl_Namespace *ns)
{
    if (ns == nullptr) {
        ns = Tcl_GetCurrentNamespace(interp);
    }
    /* Built in place: one allocation for the string of the new value. */
    size_t prefix = std::strlen(ns->fullName);
    size_t separator = (prefix == 2) ? 0 : 2; /* "::" is the global namespace */
    size_t length = std::strlen(name);
    Tcl_Obj *result = Tcl_NewObj();
    Tcl_SetObjLength(result, static_cast<int>(prefix + separator + length));
    char *p = Tcl_GetString(result);
    std::memcpy(p, ns->fullName, prefix);
    std::memcpy(p + prefix, "::", separator);
    std::memcpy(p + prefix + separator, name, length);
    return result;
}

Tcl_Namespace *CallerNamespace(Tcl_Interp *interp)
{
    EkvarRuntimeState *rs = State(interp);
    CallStackEntry *active = nullptr;
    for (CallStackEntry *e = rs->top; e > rs->stack; e--) {
        if (!(e->frameType & FRAME_INACTIVE) && !(e->callType & CALL_NEXT)) {
            active = e;
            break;
        }
    }
    if (active != nullptr && active->currentFramePtr != nullptr) {
        /* Callers are followed as variable frames: under uplevel, the code
         * that made the call runs in the namespace of its variable frame. */
        if (active != rs->top) {
            Tcl_CallFrame *above = (active + 1)->currentFramePtr;
            if (above != nullptr && tcl::FrameCallerVar(above) != nullptr) {
                return tcl::FrameNamespace(tcl::FrameCallerVar(above));
            }
        }
        Tcl_Namespace *ns = Tcl_GetCurrentNamespace(interp);
        Tcl_CallFrame *frame = tcl::FrameCallerVar(active->currentFramePtr);
        while (ns == rs->ekvarNs) {
            if (frame == nullptr) {
                return Tcl_GetGlobalNamespace(interp);
            }
            ns = tcl::FrameNamespace(frame);
            frame = tcl::FrameCallerVar(frame);
        }
        return ns;
    }
    if (rs->top != rs->stack && rs->stack[1].currentFramePtr != nullptr) {
        Tcl_CallFrame *caller = tcl::FrameCallerVar(rs->stack[1].currentFramePtr);
        return caller ? tcl::FrameNamespace(caller) : Tcl_GetGlobalNamespace(interp);
    }
    return nullptr;
}

/* The name itself when fully qualified, else qualified like method arguments. */
Tcl_Obj *QualifyName(Tcl_Interp *interp, Tcl_Obj *name)
{
    const char *text = Tcl_GetString(name);
    if (text[0] == ':' && text[1] == ':') {
        return name;
    }
    return QualifyInNamespace(interp, text, CallerNamespace(interp));
}

Tcl_Namespace *EnsureObjectNamespace(Tcl_Interp *interp, EkvarObject *obj)
{
    if (NamespaceOf(obj) != nullptr && tcl::NamespaceIsDying(NamespaceOf(obj))) {
        /* Tcl deletes it right now (a script runs from its teardown): a
         * method made there would outlive the namespace's command table. */
        KindError(interp, "DESTROYED", "the namespace of ", ObjectName(obj), " is being deleted", nullptr);
        return nullptr;
    }
    return NamespaceOf(obj) ? NamespaceOf(obj) : makeObjNamespace(interp, obj);
}

namespace {
void ReportVariableClash(const char *name)
{
    std::fprintf(stderr, "Can't copy varTable variable to new namespace (variable '%s' kept apart)\n", name);
}
} // namespace

Tcl_Namespace *makeObjNamespace(Tcl_Interp *interp, EkvarObject *obj)
{
    if (NamespaceOf(obj) != nullptr) {
        return NamespaceOf(obj);
    }
    Tcl_Namespace *ns = AttachNamespace(interp, obj, ObjectName(obj), NamespaceGone);
    if (ns == nullptr) {
        return nullptr;
    }
    SetNamespace(obj, ns);
    Tcl_HashTable *table = obj->privateVars;
    if (table != nullptr) {
        tcl::MoveVariables(table, ns, ReportVariableClash);
        /* Frames that show the private variables now show the namespace. */
        tcl::RetargetFrames(interp, table, ns);
        if (table->numEntries == 0) {
            obj->privateVars = nullptr;
            /* A frame out of sight (of the caller of a coroutine) frees it
             * when it ends. */
            if (!PrivateVarTableInUse(interp, table)) {
                tcl::DeleteVarTable(interp, table);
            }
        }
    }
    return ns;
}

Tcl_Namespace *AttachNamespace(Tcl_Interp *interp, EkvarObject *record, const char *name,
                               Tcl_NamespaceDeleteProc *gone)
{
    Tcl_Namespace *ns = (name[0] == ':' && name[1] == ':') ? tcl::FindNamespaceByFullName(interp, name)
                                                           : Tcl_FindNamespace(interp, name, nullptr, 0);
    if (ns != nullptr) {
        return AttachExistingNamespace(interp, record, ns, gone);
    }
    ns = Tcl_CreateNamespace(interp, name, record, gone);
    if (ns == nullptr) {
        Tcl_Panic("makeObjNamespace: Unable to make namespace");
    }
    return ns;
}

Tcl_Namespace *AttachExistingNamespace(Tcl_Interp *interp, EkvarObject *record, Tcl_Namespace *ns,
                                       Tcl_NamespaceDeleteProc *gone)
{
    if (ns->deleteProc != nullptr || ns->clientData != nullptr) {
        char buffer[128];
        std::snprintf(buffer, sizeof buffer, "%p and clientData %p", reinterpret_cast<void *>(ns->deleteProc),
                      ns->clientData);
        EkvarVarErrMsg(interp, "Namespace '", ns->fullName, "' exists already with delProc ", buffer,
                       "; Can only convert a plain Tcl namespace into an Ekvar namespace", nullptr);
        return nullptr;
    }
    ns->clientData = record;
    ns->deleteProc = gone;
    return ns;
}

/*
 * Deletes an object or class namespace.  Tcl postpones the deletion of a
 * namespace that frames still use; the record may be gone by then, so such
 * a namespace is detached from its record first.
 */
void DeleteObjectNamespace(Tcl_Interp *, Tcl_Namespace *ns)
{
    if (ns->deleteProc == nullptr) {
        return;
    }
    /* A namespace in use, or one Tcl deletes right now (a script of its
     * teardown destroyed the object), calls its delete callback later,
     * when the record may be gone: it forgets the record now. */
    if (tcl::NamespaceActivationCount(ns) > 0 || tcl::NamespaceIsDying(ns)) {
        EkvarObject *record = static_cast<EkvarObject *>(ns->clientData);
        ns->clientData = nullptr;
        ns->deleteProc = nullptr;
        if (record != nullptr && NamespaceOf(record) == ns) {
            SetNamespace(record, nullptr);
            record->flags |= OBJ_NAMESPACE_DELETED;
        }
    }
    Tcl_DeleteNamespace(ns);
}

void NamespaceGone(ClientData cd) noexcept
{
    EkvarObject *record = static_cast<EkvarObject *>(cd);
    if (record != nullptr) {
        record->flags |= OBJ_NAMESPACE_DELETED;
        SetNamespace(record, nullptr);
    }
}

/* A class whose method namespace was deleted by a script gets a new, empty
 * one when a method is next defined. */
void MethodNamespaceGone(ClientData cd) noexcept
{
    EkvarClass *cl = static_cast<EkvarClass *>(cd);
    if (cl != nullptr) {
        cl->methodNs = nullptr;
    }
}

Tcl_Namespace *EnsureMethodNamespace(Tcl_Interp *interp, EkvarClass *cl)
{
    if (cl->methodNs == nullptr && cl->interp != nullptr) {
        Tcl_DString name;
        Tcl_DStringInit(&name);
        Tcl_DStringAppend(&name, "::ekvar::classes", -1);
        Tcl_DStringAppend(&name, ObjectName(cl), -1);
        cl->methodNs = AttachNamespace(interp, cl, Tcl_DStringValue(&name), MethodNamespaceGone);
        Tcl_DStringFree(&name);
        if (cl->methodNs != nullptr) {
            /* Caches of method lookups learn of every method made there. */
            tcl::WatchCommandCreation(cl->methodNs);
        }
    }
    return cl->methodNs;
}

namespace {
void FakeNamespaceGone(ClientData cd) noexcept
{
    static_cast<EkvarRuntimeState *>(cd)->fakeNs = nullptr;
}
} // namespace

/* ::ekvar::fakeNS, the namespace of object variable frames; made again when
 * a script deleted it. */
Tcl_Namespace *FakeNamespace(Tcl_Interp *interp)
{
    EkvarRuntimeState *rs = State(interp);
    if (rs->fakeNs == nullptr) {
        rs->fakeNs = Tcl_CreateNamespace(interp, "::ekvar::fakeNS", rs, FakeNamespaceGone);
    }
    return rs->fakeNs;
}

} // namespace ekvar

extern "C" {

EkvarObject *EkvarGetObject(Tcl_Interp *interp, const char *name)
{
    return ekvar::FindObjectByName(interp, name);
}

EkvarClass *EkvarGetClass(Tcl_Interp *interp, const char *name)
{
    return ekvar::FindClassByName(interp, name);
}

EkvarClass *EkvarIsClass(Tcl_Interp *, ClientData cd)
{
    return ekvar::AsClass(static_cast<EkvarObject *>(cd));
}

void EkvarRequireObjNamespace(Tcl_Interp *interp, EkvarObject *obj)
{
    ekvar::EnsureObjectNamespace(interp, obj);
}

} // extern "C"
