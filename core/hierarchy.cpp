/*
 * hierarchy.cpp --
 *
 *	The superclass relation: class lists, the topological sort behind
 *	precedence orders and subclass closures, the cache of precedence
 *	orders, assigning a new superclass list with its checks and roll-back,
 *	class lookup with the __unknown hook, the inheritance predicates, and
 *	class membership: the instance lists and changing an object's class.
 */

#include <vector>

#include "hierarchy.h"
#include "errors.h"
#include "filters.h"
#include "state.h"
#include "mixins.h"
#include "objref.h"
#include "pool.h"
#include "values.h"
#include "methodcache.h"
#include "records.h"

namespace ekvar {

/* Defined below; only this file uses them. */
static void ClassListAddFrontUnique(ClassList **list, EkvarClass *cl);

/* ---- class lists ---- */

void ClassListAdd(ClassList **list, EkvarClass *cl, ClientData cd)
{
    ClassList *node = AllocZeroed<ClassList>();
    node->cls = cl;
    node->clientData = cd;
    // Following the links instead of the nodes lets the empty list take the same path as any
    // other. Duplicates are not checked here, unlike in ClassListAddFrontUnique.
    while (*list != nullptr) {
        list = &(*list)->next;
    }
    *list = node;
}

bool ClassListContains(ClassList *list, EkvarClass *cl)
{
    for (; list != nullptr; list = list->next) {
        if (list->cls == cl) {
            return true;
        }
    }
    return false;
}

// A class that is already in the list keeps its place; it is not moved to the front.
void ClassListAddFrontUnique(ClassList **list, EkvarClass *cl)
{
    if (ClassListContains(*list, cl)) {
        return;
    }
    ClassList *node = AllocZeroed<ClassList>();
    node->cls = cl;
    node->next = *list;
    *list = node;
}

void ClassListFree(ClassList *list)
{
    while (list != nullptr) {
        // The successor is read before the node is freed. Only the nodes go; the classes they name
        // stay.
        ClassList *next = list->next;
        Free(list);
        list = next;
    }
}

namespace {
bool ClassListUnlink(ClassList **list, EkvarClass *cl)
{
    for (; *list != nullptr; list = &(*list)->next) {
        if ((*list)->cls == cl) {
            ClassList *node = *list;
            *list = node->next;
            Free(node);
            return true;
        }
    }
    return false;
}
} // namespace

/* ---- superclass links ---- */

void AddSuperclass(EkvarClass *cl, EkvarClass *super)
{
    // Both directions are linked together, since the sort follows either one. New entries go to
    // the front, so adding A and then B leaves superClasses as B, A.
    if (cl == nullptr || super == nullptr) {
        return;
    }
    ClassListAddFrontUnique(&cl->superClasses, super);
    ClassListAddFrontUnique(&super->subClasses, cl);
}

int RemoveSuperclass(EkvarClass *cl, EkvarClass *super)
{
    // Both unlinks run before the results are combined, so a missing link on one side does not
    // leave the other behind.
    bool a = ClassListUnlink(&cl->superClasses, super);
    bool b = ClassListUnlink(&super->subClasses, cl);
    return a && b;
}

/* ---- topological sort ---- */

namespace {
enum class Direction { Super, Sub };

void ResetMarks(ClassList *list)
{
    for (; list != nullptr; list = list->next) {
        list->cls->visitMark = 0;
    }
}

/*
 * Places c and everything reachable from it at the front of base's order,
 * in reverse post-order.  Returns false on a cycle.
 */
bool TopoSort(EkvarClass *c, EkvarClass *base, Direction direction)
{
    // Marks: 0 is unvisited, 1 is on the current path, 2 is placed. Say D lists its superclasses
    // as B, A, and both have superclass O: O is placed first, then B, then A, whose O is skipped
    // as already placed, then D, giving D, A, B, O.
    c->visitMark = 1;
    ClassList *next = (direction == Direction::Super) ? c->superClasses : c->subClasses;
    for (; next != nullptr; next = next->next) {
        EkvarClass *s = next->cls;
        // Meeting a class marked 1 means the path has come back to itself.
        if (s->visitMark == 1 || (s->visitMark == 0 && !TopoSort(s, base, direction))) {
            // On failure each class on the path clears its own mark while unwinding. Those already
            // marked 2 are in base's order, so base clears them before freeing it; a mark left
            // over would spoil the next sort.
            c->visitMark = 0;
            if (c == base) {
                ResetMarks(base->order);
                ClassListFree(base->order);
                base->order = nullptr;
            }
            return false;
        }
    }
    c->visitMark = 2;
    ClassList *node = AllocZeroed<ClassList>();
    node->cls = c;
    node->next = base->order;
    base->order = node;
    if (c == base) {
        ResetMarks(base->order);
    }
    return true;
}
} // namespace

// The order begins with cl itself and stays cached in cl->order, so callers must not free it. The
// result is null when the superclasses form a cycle.
ClassList *ComputePrecedence(EkvarClass *cl)
{
    if (cl->order == nullptr) {
        TopoSort(cl, cl, Direction::Super);
    }
    return cl->order;
}

// TopoSort builds its result in cl->order, so the cached precedence order is set aside and put
// back afterwards. The closure begins with cl, belongs to the caller, and is null on a cycle.
ClassList *ComputeSubclassClosure(EkvarClass *cl)
{
    ClassList *saved = cl->order;
    cl->order = nullptr;
    TopoSort(cl, cl, Direction::Sub);
    ClassList *closure = cl->order;
    cl->order = saved;
    return closure;
}

std::atomic<unsigned int> precedenceEpoch{0};

void DiscardPrecedence(EkvarClass *cl)
{
    /* The cache's entries point into the order. */
    ForgetMethods(cl);
    // Without a cached order no remembered position can point into it, so the epoch stays as it
    // is.
    if (cl->order != nullptr) {
        PrecedenceChanged();
        ClassListFree(cl->order);
        cl->order = nullptr;
    }
}

void DropPrecedenceCaches(EkvarClass *cl)
{
    DiscardPrecedence(cl);
    ClassList *closure = ComputeSubclassClosure(cl);
    // The closure's first node is cl, which has just been done. Discarding cl separately also
    // covers a cycle, where the closure is null.
    for (ClassList *c = closure ? closure->next : nullptr; c != nullptr; c = c->next) {
        DiscardPrecedence(c->cls);
    }
    ClassListFree(closure);
}

/* ---- assigning superclasses ---- */

namespace {
/*
 * The root classes keep their superclasses: ::ekvar::Object none, ::ekvar::Class
 * ::ekvar::Object alone.  Any other class between them would be torn down
 * before the roots at the exit while the roots still refer to it.
 */
bool KeepsRootSuperclasses(EkvarRuntimeState *rs, EkvarClass *root, const std::vector<EkvarClass *> &classes)
{
    if (root == rs->theObject) {
        return classes.empty();
    }
    // An empty list is accepted for the other root because SetSuperclasses puts rs->theObject in
    // its place.
    return classes.empty() || (classes.size() == 1 && classes[0] == rs->theObject);
}
} // namespace

int SetSuperclasses(Tcl_Interp *interp, EkvarClass *cl, int objc, Tcl_Obj *const objv[], Tcl_Obj *list)
{
    // This needs the old precedence order, so it comes before the links change.
    for (ClassList *s = ComputePrecedence(cl); s != nullptr; s = s->next) {
        if (s->cls != cl) {
            FilterRemoveDefinedIn(cl, s->cls);
        }
    }
    ResetMixinOrders(interp, cl);
    ResetFilterOrders(interp, cl);

    std::vector<EkvarClass *> classes(objc);
    for (int i = 0; i < objc; i++) {
        if (LookupClass(interp, objv[i], &classes[i], true) != 0) {
            return EkvarErrBadVal(interp, "superclass", "a list of classes", Tcl_GetString(list));
        }
    }
    // An earlier class must not be a superclass of a later one. If B inherits from A, the list A B
    // is refused, as A would have to come both before and after B; B A passes. Naming a class
    // twice fails too.
    for (int i = 0; i < objc; i++) {
        for (int j = i + 1; j < objc; j++) {
            if (ClassListContains(ComputePrecedence(classes[j]), classes[i]) || classes[i] == classes[j]) {
                return EkvarErrBadVal(interp, "superclass", "classes in dependence order", Tcl_GetString(list));
            }
        }
    }

    EkvarRuntimeState *rs = State(interp);
    // The old list is copied because RemoveSuperclass frees its nodes, and the copy serves the
    // roll-back.
    std::vector<EkvarClass *> old;
    for (ClassList *s = cl->superClasses; s != nullptr; s = s->next) {
        old.push_back(s->cls);
    }
    for (EkvarClass *s : old) {
        RemoveSuperclass(cl, s);
    }
    // Adding to the front reverses the list, and TopoSort reverses it again, so the precedence
    // order follows the order given.
    for (EkvarClass *s : classes) {
        AddSuperclass(cl, s);
    }
    if (objc == 0 && cl != rs->theObject) {
        AddSuperclass(cl, rs->theObject);
    }
    // A cached order would be returned as it is and hide a cycle, so it goes before the check.
    DropPrecedenceCaches(cl);

    bool cycleFree = ComputePrecedence(cl) != nullptr;
    if (cycleFree && !(IsRootClass(rs, cl) && !KeepsRootSuperclasses(rs, cl, classes))) {
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    while (cl->superClasses != nullptr) {
        RemoveSuperclass(cl, cl->superClasses->cls);
    }
    // Adding in reverse restores the former order: from B, A, first A and then B goes to the
    // front.
    for (auto s = old.rbegin(); s != old.rend(); ++s) {
        AddSuperclass(cl, *s);
    }
    // Orders computed from the refused links must not outlive them.
    DropPrecedenceCaches(cl);
    if (cycleFree) {
        return RefuseRootClass(interp, "change the superclasses of", cl);
    }
    return EkvarErrBadVal(interp, "superclass", "a cycle-free graph", Tcl_GetString(list));
}

/* ---- predicates and lookup ---- */

bool ClassInheritsFrom(EkvarClass *a, EkvarClass *b)
{
    return a == b || ClassListContains(ComputePrecedence(a), b);
}

bool ClassIsMetaclass(Tcl_Interp *interp, EkvarClass *cl)
{
    EkvarRuntimeState *rs = State(interp);
    if (cl == rs->theClass || ClassListContains(ComputePrecedence(cl), rs->theClass)) {
        return true;
    }
    ClassList *collected = nullptr;
    ClassList *checked = nullptr;
    // Failing plain inheritance, cl still counts as a metaclass if an instmixin collected from cl
    // or its superclasses inherits from rs->theClass.
    for (ClassList *c = ComputePrecedence(cl); c != nullptr; c = c->next) {
        if (c->cls->classExtras != nullptr && c->cls->classExtras->instmixins != nullptr) {
            MixinCollect(interp, &c->cls->classExtras->instmixins, &collected, &checked, 0);
        }
    }
    bool result = false;
    for (ClassList *m = collected; m != nullptr && !result; m = m->next) {
        result = ClassInheritsFrom(m->cls, rs->theClass);
    }
    ClassListFree(collected);
    return result;
}

// Returns 0 when found, 1 when not, or the hook's own code if that is not TCL_OK, so callers
// should test for nonzero.
int LookupClass(Tcl_Interp *interp, Tcl_Obj *name, EkvarClass **out, bool withUnknownHook)
{
    for (int attempt = 0; attempt < 2; attempt++) {
        const char *text = Tcl_GetString(name);
        bool qualified = text[0] == ':' && text[1] == ':';
        // An unqualified name is first resolved as a command from the caller's namespace; if that
        // yields no class, the object lookup below still gets its turn.
        if (withUnknownHook && !qualified) {
            Tcl_Command cmd = ResolveCommandName(interp, text, CallerNamespace(interp));
            if (cmd != nullptr) {
                *out = ClassOfCommand(cmd);
                if (*out != nullptr) {
                    return 0;
                }
            }
        }
        EkvarObject *obj = nullptr;
        if (ObjectFromValue(interp, name, &obj) == TCL_OK && IsClass(obj) && IsAlive(obj)) {
            *out = static_cast<EkvarClass *>(obj);
            return 0;
        }
        if (!withUnknownHook) {
            return 1;
        }
        EkvarRuntimeState *rs = State(interp);
        ObjRef qualifiedName(qualified ? name : QualifyInNamespace(interp, text, CallerNamespace(interp)));
        Tcl_Obj *words[3] = {rs->theClass->nameObj, GlobalName(rs, NAME_UNKNOWN_HOOK), qualifiedName};
        int code = Tcl_EvalObjv(interp, 3, words, 0);
        if (code != TCL_OK) {
            return code;
        }
        // The hook runs at most once: the second pass only repeats the object lookup, then gives
        // up.
        withUnknownHook = false;
    }
    return 1;
}

/* ---- class membership ---- */

namespace {
bool Linked(EkvarObject *obj, EkvarClass *cl)
{
    return cl->instances.first == obj || obj->prevInstance != nullptr;
}

void Link(EkvarObject *obj, EkvarClass *cl)
{
    InstanceList &list = cl->instances;
    obj->nextInstance = nullptr;
    obj->prevInstance = list.last;
    if (list.last != nullptr) {
        list.last->nextInstance = obj;
    } else {
        list.first = obj;
    }
    list.last = obj;
}

void Unlink(EkvarObject *obj, EkvarClass *cl)
{
    InstanceList &list = cl->instances;
    (obj->prevInstance ? obj->prevInstance->nextInstance : list.first) = obj->nextInstance;
    (obj->nextInstance ? obj->nextInstance->prevInstance : list.last) = obj->prevInstance;
    obj->nextInstance = nullptr;
    obj->prevInstance = nullptr;
}
} // namespace

bool IsInstanceOf(EkvarObject *obj, EkvarClass *cl)
{
    return obj != nullptr && cl != nullptr && obj->cls == cl && Linked(obj, cl);
}

/*
 * An object holds a reference on the record of its class for as long as it
 * names it (a class naming itself holds none): scripts may tear the class
 * down while the object is between classes or in its own teardown, and the
 * object must still be able to read the record to leave it.  An object
 * still listed by its former class leaves that list.
 */
void AddInstance(EkvarObject *obj, EkvarClass *cl)
{
    EkvarClass *former = obj->cls;
    bool stays = former == cl && cl != nullptr && Linked(obj, cl);
    if (former != nullptr && !stays && Linked(obj, former)) {
        Unlink(obj, former);
    }
    if (former != nullptr && former != cl) {
        PrecedenceChanged();
    }
    if (cl != nullptr && cl != obj) {
        cl->refCount++;
    }
    obj->cls = cl;
    if (former != nullptr && former != obj) {
        ReleaseObjectRecord(former);
    }
    if (cl != nullptr && !stays) {
        Link(obj, cl);
    }
}

int RemoveInstance(EkvarObject *obj, EkvarClass *cl)
{
    if (!IsInstanceOf(obj, cl)) {
        return 0;
    }
    Unlink(obj, cl);
    return 1;
}

void ClearInstances(EkvarClass *cl)
{
    while (cl->instances.first != nullptr) {
        Unlink(cl->instances.first, cl);
    }
}

int ChangeClass(Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cl)
{
    if (obj->cls == cl) {
        return TCL_OK;
    }
    if (!IsAlive(cl)) {
        /* Its teardown has moved its instances away already (a trace of its
         * variables asks for it): the object would keep a freed class. */
        return KindError(interp, "DESTROYED", "cannot change class of object ", ObjectName(obj), " to ",
                         cl->nameObj ? ObjectName(cl) : "a destroyed class", ": the class is being destroyed", nullptr);
    }
    if (ClassIsMetaclass(interp, cl) && !(obj->cls != nullptr && ClassIsMetaclass(interp, obj->cls))) {
        return KindError(interp, "RELATION", "cannot change class of object ", ObjectName(obj), " to metaclass ",
                              ObjectName(cl), nullptr);
    }
    if (IsRootClass(State(interp), obj) && !ClassIsMetaclass(interp, cl)) {
        /* Without a metaclass as its class a root loses create and alloc. */
        return KindError(interp, "RELATION", "cannot change class of root class ", ObjectName(obj), " to non-metaclass ",
                              ObjectName(cl), nullptr);
    }
    RemoveInstance(obj, obj->cls);
    AddInstance(obj, cl);
    BuildMixinOrder(interp, obj);
    BuildFilterOrder(interp, obj);
    return TCL_OK;
}

} // namespace ekvar
