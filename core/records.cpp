/*
 * records.cpp --
 *
 *	Making object and class records: the constructors behind `alloc` and
 *	start-up, the field initialisers that clean-up and re-creation reuse,
 *	the legality of object names, the parent namespace of a new object,
 *	class membership, the optional record parts and the method `noinit`.
 */

#include <string>

#include "core.h"
#include "tclinternals.h"

namespace ekvar {

ObjectExtras *EnsureObjectExtras(EkvarObject *obj)
{
    if (obj->extras == nullptr) {
        obj->extras = AllocZeroed<ObjectExtras>();
    }
    return obj->extras;
}

ClassExtras *EnsureClassExtras(EkvarClass *cl)
{
    if (cl->classExtras == nullptr) {
        cl->classExtras = AllocZeroed<ClassExtras>();
    }
    return cl->classExtras;
}

void AddInstance(EkvarObject *obj, EkvarClass *cl)
{
    obj->cls = cl;
    if (cl != nullptr) {
        int isNew;
        Tcl_CreateHashEntry(&cl->instances, reinterpret_cast<char *>(obj), &isNew);
    }
}

int RemoveInstance(EkvarObject *obj, EkvarClass *cl)
{
    if (cl == nullptr) {
        return 0;
    }
    Tcl_HashEntry *entry = Tcl_FindHashEntry(&cl->instances, reinterpret_cast<char *>(obj));
    if (entry == nullptr) {
        return 0;
    }
    Tcl_DeleteHashEntry(entry);
    return 1;
}

bool IsLegalObjectName(const char *name, int length)
{
    if (length == 0) {
        length = static_cast<int>(std::strlen(name));
    }
    if (length == 0 || name[length - 1] == ':') {
        return false;
    }
    if (name[0] == ':' && name[1] != ':') {
        return false;
    }
    for (int i = 0; i + 2 < length; i++) {
        if (name[i] == ':' && name[i + 1] == ':' && name[i + 2] == ':') {
            return false;
        }
    }
    return true;
}

namespace {
bool NamespaceExists(Tcl_Interp *interp, const char *name)
{
    return tcl::FindNamespaceByFullName(interp, name) != nullptr;
}

void EnsureNamespaceOfObjectNamed(Tcl_Interp *interp, const char *name)
{
    if (EkvarObject *parent = FindObjectByName(interp, name)) {
        if (EnsureObjectNamespace(interp, parent) == nullptr) {
            Tcl_ResetResult(interp);
        }
    }
}
} // namespace

int EnsureParentNamespace(Tcl_Interp *interp, const char *name, int length)
{
    int end = length - 2;
    while (end >= 0 && !(name[end] == ':' && name[end + 1] == ':')) {
        end--;
    }
    if (end <= 0) {
        return 1;
    }
    std::string parent(name, end);
    if (NamespaceExists(interp, parent.c_str())) {
        EnsureNamespaceOfObjectNamed(interp, parent.c_str());
        return 1;
    }
    if (EkvarObject *obj = FindObjectByName(interp, parent.c_str())) {
        if (EnsureObjectNamespace(interp, obj) == nullptr) {
            Tcl_ResetResult(interp);
        }
        return 1;
    }
    EkvarRuntimeState *rs = State(interp);
    ObjRef parentName(Tcl_NewStringObj(parent.c_str(), -1));
    Tcl_Obj *words[3] = {rs->theClass->nameObj, GlobalName(rs, NAME_UNKNOWN_HOOK), parentName};
    if (Tcl_EvalObjv(interp, 3, words, 0) != TCL_OK) {
        return 0;
    }
    EnsureNamespaceOfObjectNamed(interp, parent.c_str());
    return NamespaceExists(interp, parent.c_str()) ? 1 : 0;
}

namespace {
/* Common steps of both constructors up to the initialisation of the fields. */
bool MakeRecordCommand(Tcl_Interp *interp, EkvarObject *obj, const char *name, Tcl_CmdDeleteProc *deleteProc)
{
    if (!EnsureParentNamespace(interp, name, static_cast<int>(std::strlen(name)))) {
        return false;
    }
    obj->command = Tcl_NRCreateCommand(interp, name, ObjectCommandProc, ObjectCommandNR, obj, deleteProc);
    obj->refCount++;
    ClearDestroyedMarks(interp, obj);
    return true;
}

Tcl_Namespace *ExistingNamespace(Tcl_Interp *interp, EkvarObject *obj, const char *name)
{
    if (tcl::FindNamespaceByFullName(interp, name) == nullptr) {
        return nullptr;
    }
    Tcl_Namespace *ns = AttachNamespace(interp, obj, name, NamespaceGone);
    if (ns == nullptr) {
        Tcl_ResetResult(interp); /* the object goes without a namespace */
    }
    return ns;
}

void FinishRecord(EkvarObject *obj, const char *name)
{
    obj->filterStack = nullptr;
    obj->mixinStack = nullptr;
    obj->nameObj = NewObjectNameValue(name, obj);
    Tcl_IncrRefCount(obj->nameObj);
}
} // namespace

EkvarObject *CreateObjectRecord(Tcl_Interp *interp, const char *name, EkvarClass *cl)
{
    EkvarObject *obj = AllocZeroed<EkvarObject>();
    if (!MakeRecordCommand(interp, obj, name, ObjectDeleteCallback)) {
        Free(obj);
        return nullptr;
    }
    InitObjectFields(interp, obj, cl, ExistingNamespace(interp, obj, name), false);
    FinishRecord(obj, name);
    return obj;
}

EkvarClass *CreateClassRecord(Tcl_Interp *interp, const char *name, EkvarClass *metaclass)
{
    EkvarClass *cl = AllocZeroed<EkvarClass>();
    if (!MakeRecordCommand(interp, cl, name, ClassDeleteCallback)) {
        Free(cl);
        return nullptr;
    }
    /* The instance table exists before any other record can refer to it. */
    Tcl_InitHashTable(&cl->instances, TCL_ONE_WORD_KEYS);
    InitObjectFields(interp, cl, metaclass, ExistingNamespace(interp, cl, name), false);
    FinishRecord(cl, name);
    cl->flags |= OBJ_IS_CLASS;
    Tcl_Namespace *methodNs = EnsureMethodNamespace(interp, cl);
    if (methodNs == nullptr) {
        Tcl_ResetResult(interp);
    }
    InitClassFields(interp, cl, methodNs, false);
    return cl;
}

void InitObjectFields(Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cl, Tcl_Namespace *ns, bool soft)
{
    obj->interp = interp;
    obj->ns = ns;
    if (!soft) {
        AddInstance(obj, cl);
    }
    if (obj->flags & OBJ_RECREATING) {
        /* A soft clean-up keeps the registrations; nothing else may hold them now. */
        if (obj->extras != nullptr) {
            CmdListFree(&obj->extras->filters, true);
            CmdListFree(&obj->extras->mixins, true);
            Free(obj->extras);
        }
        obj->extras = nullptr;
        obj->privateVars = nullptr;
        obj->nonposArgsTable = nullptr;
        obj->mixinOrder = nullptr;
        obj->filterOrder = nullptr;
        obj->flags = 0;
    }
}

void InitClassFields(Tcl_Interp *interp, EkvarClass *cl, Tcl_Namespace *methodNs, bool soft)
{
    EkvarRuntimeState *rs = State(interp);
    cl->flags |= OBJ_IS_CLASS;
    cl->methodNs = methodNs;
    if (!soft) {
        cl->superClasses = nullptr;
        cl->subClasses = nullptr;
        AddSuperclass(cl, rs->theObject);
    }
    cl->visitMark = 0;
    ClassListFree(cl->order);
    cl->order = nullptr;
    cl->parameters = nullptr;
    if (!soft) {
        Tcl_InitHashTable(&cl->instances, TCL_ONE_WORD_KEYS);
    }
    cl->classExtras = nullptr;
    cl->instNonposArgsTable = nullptr;
}

int NoinitMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *obj = Receiver(cd);
    if (obj == nullptr) {
        return EkvarObjErrType(interp, objv[0], "Object");
    }
    if (objc != 1) {
        return EkvarObjErrArgCnt(interp, obj->nameObj, "noninit");
    }
    obj->flags |= OBJ_INIT_DONE;
    return TCL_OK;
}

} // namespace ekvar
