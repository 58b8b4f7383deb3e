/*
 * assertions.cpp --
 *
 *	Assertions, the contract of objects and methods: object invariants
 *	(`invar`), class invariants (`instinvar`), pre- and post-conditions of
 *	methods, the per-object choice of what is checked (`check`), and the
 *	evaluation that method invocation runs around calls.
 */

#include "assertions.h"
#include "callstack.h"
#include "errors.h"
#include "filters.h"
#include "hierarchy.h"
#include "state.h"
#include "instvars.h"
#include "methods.h"
#include "pool.h"
#include "values.h"
#include "records.h"
#include "tclinternals.h"

namespace ekvar {

/* An assertion list is a Tcl list value of the store's own, which nothing
 * else sees: an evaluation holds a reference on it, so an assertion that
 * replaces the store's lists leaves the list being evaluated as it was, and
 * each expression keeps its compiled form.  An empty list is no value. */
using AssertionList = ObjRef;

// The parsed conditions of one method. Either list may be empty, which differs from having no
// entry at all: MethodConditions answers true for the first and false for the second.
struct MethodConditionsEntry {
    AssertionList pre;
    AssertionList post;
};

struct AssertionStore {
    AssertionList invariants;
    Tcl_HashTable conditions; /* method name -> MethodConditionsEntry */
    /* Of an object with a namespace: expression text -> a copy of the
     * expression that keeps the form compiled for that namespace (Tcl
     * compiles an expression anew whenever the namespace it runs in
     * changes, as it does between the objects that share a class's). */
    Tcl_HashTable *copies = nullptr;
};

namespace {

/* The value must be a list (checked before by AssertionListsAreValid); an
 * empty list stores nothing. */
AssertionList AssertionListFromTcl(Tcl_Obj *value)
{
    Tcl_Size count;
    Tcl_Obj **elements;
    if (Tcl_ListObjGetElements(nullptr, value, &count, &elements) != TCL_OK || count == 0) {
        return AssertionList();
    }
    return AssertionList(Tcl_NewListObj(count, elements));
}

Tcl_Obj *AssertionListFormat(const AssertionList &list)
{
    Tcl_Obj *text = Tcl_NewObj();
    Tcl_Size count = 0;
    Tcl_Obj **elements = nullptr;
    if (list.get() != nullptr) {
        Tcl_ListObjGetElements(nullptr, list, &count, &elements);
    }
    for (int i = 0; i < count; i++) {
        if (i > 0) {
            Tcl_AppendToObj(text, " ", 1);
        }
        Tcl_AppendStringsToObj(text, "{", Tcl_GetString(elements[i]), "}", nullptr);
    }
    return text;
}

// Accepts a null store, so callers can pass the assertions pointer of an object or class that
// never had any. Null also means that the method has no conditions.
MethodConditionsEntry *FindEntry(AssertionStore *store, const char *methodName)
{
    Tcl_HashEntry *h = store ? Tcl_FindHashEntry(&store->conditions, methodName) : nullptr;
    return h ? static_cast<MethodConditionsEntry *>(Tcl_GetHashValue(h)) : nullptr;
}

bool IsExemptMethod(const char *name)
{
    /* By first letter: every call under check runs this test. */
    switch (name[0]) {
    case 'c':
        return std::strcmp(name, "check") == 0;
    case 'i':
        return std::strcmp(name, "info") == 0 || std::strcmp(name, "invar") == 0 ||
               std::strcmp(name, "instinvar") == 0 || std::strcmp(name, "instproc") == 0;
    case 'p':
        return std::strcmp(name, "proc") == 0;
    default:
        return false;
    }
}

/* The expression to evaluate for the object: for an object with a
 * namespace, its own copy of it. */
Tcl_Obj *ExpressionFor(EkvarObject *obj, Tcl_Obj *expr)
{
    if (NamespaceOf(obj) == nullptr) {
        return expr;
    }
    if (obj->extras->assertions == nullptr) {
        obj->extras->assertions = NewAssertionStore();
    }
    AssertionStore *store = obj->extras->assertions;
    if (store->copies == nullptr) {
        store->copies = new Tcl_HashTable;
        Tcl_InitHashTable(store->copies, TCL_STRING_KEYS);
    }
    int isNew;
    Tcl_HashEntry *h = Tcl_CreateHashEntry(store->copies, Tcl_GetString(expr), &isNew);
    if (isNew) {
        Tcl_Size length;
        const char *text = Tcl_GetStringFromObj(expr, &length);
        Tcl_Obj *copy = Tcl_NewStringObj(text, length);
        Tcl_IncrRefCount(copy);
        Tcl_SetHashValue(h, copy);
    }
    return static_cast<Tcl_Obj *>(Tcl_GetHashValue(h));
}

/* The position of the first expression from `from` on that is evaluated
 * (texts with # never are), or count. */
int NextEvaluated(Tcl_Obj **expressions, int from, int count)
{
    while (from < count && std::strchr(Tcl_GetString(expressions[from]), '#') != nullptr) {
        from++;
    }
    return from;
}

/* Evaluates the expressions of a list from first on (one that is
 * evaluated, as NextEvaluated finds them), in one pair of frames: the
 * object's variables and a method frame of the object (what `self` and
 * `my` see), with the object's checks off.  (An expression that gives the
 * object a namespace moves the frames in use to it, as for a method body.)
 * Answers the position of the first that fails or does not hold, or count;
 * *code tells which. */
int EvaluateFrom(Tcl_Interp *interp, EkvarObject *obj, Tcl_Obj **expressions, int first, int count, int *code)
{
    ObjectVarFrame frame(interp, obj);
    if (PushMethodFrame(interp, obj, nullptr, nullptr, 0, nullptr, FRAME_METHOD) != TCL_OK) {
        *code = TCL_ERROR;
        return first;
    }
    unsigned short savedOptions = obj->extras->checkOptions;
    obj->extras->checkOptions = 0;
    int failed = count;
    for (int i = first; i < count; i = NextEvaluated(expressions, i + 1, count)) {
        if (!HasRegistrationPart(obj)) {
            break;
        }
        /* Held: the evaluation may destroy the object with its store. */
        ObjRef expr(ExpressionFor(obj, expressions[i]));
        int value = 0;
        *code = EvaluateTruth(interp, expr, &value);
        if (*code != TCL_OK || value == 0) {
            failed = i;
            break;
        }
    }
    if (HasRegistrationPart(obj)) {
        obj->extras->checkOptions = savedOptions;
    }
    PopMethodFrame(interp);
    return failed;
}

/* The error of an expression that failed (code TCL_ERROR, its message the
 * result) or did not hold, made outside the frames, as the caller sees it. */
[[gnu::noinline, gnu::cold]] int AssertionFailure(Tcl_Interp *interp, Tcl_Obj *expr, int code,
                                                  const char *methodName)
{
    const char *text = Tcl_GetString(expr);
    if (code != TCL_OK) {
        ObjRef message(Tcl_GetObjResult(interp));
        return KindError(interp, "ASSERTION", "Error in Assertion: {", text, "} in proc '", methodName, "'\n\n",
                              Tcl_GetString(message), nullptr);
    }
    return KindError(interp, "ASSERTION", "Assertion failed check: {", text, "} in proc '", methodName, "'",
                          nullptr);
}

int AssertionEvaluate(Tcl_Interp *interp, EkvarObject *obj, Tcl_Obj *list, const char *methodName)
{
    if (list == nullptr || !HasRegistrationPart(obj) || IsExemptMethod(methodName)) {
        return TCL_OK;
    }
    Tcl_Size count;
    Tcl_Obj **expressions;
    Tcl_ListObjGetElements(nullptr, list, &count, &expressions);
    int first = NextEvaluated(expressions, 0, count);
    if (first == count) {
        return TCL_OK;
    }
    RecordRef hold(obj);
    /* The messages name the method whose call the assertions guard. */
    String guarded = methodName;
    ObjRef held(list);
    /* Each expression that holds leaves the result as it was. */
    int code = TCL_OK;
    int failed = EvaluateFrom(interp, obj, expressions, first, count, &code);
    if (failed == count) {
        return TCL_OK;
    }
    return AssertionFailure(interp, expressions[failed], code, guarded.c_str());
}

/* The invariant lists of the classes of a precedence order, held: the order
 * may change while they are evaluated. */
class ClassInvariants {
public:
    explicit ClassInvariants(EkvarClass *cls) : lists_(CountLists(cls))
    {
        for (ClassList *c = ComputePrecedence(cls); c != nullptr; c = c->next) {
            if (Tcl_Obj *list = InvariantsOf(c->cls)) {
                Tcl_IncrRefCount(list);
                lists_[count_++] = list;
            }
        }
    }
    ClassInvariants(const ClassInvariants &) = delete;
    ClassInvariants &operator=(const ClassInvariants &) = delete;
    ~ClassInvariants()
    {
        for (int i = 0; i < count_; i++) {
            Tcl_DecrRefCount(lists_[i]);
        }
    }
    int size() const { return count_; }
    Tcl_Obj *operator[](int i) { return lists_[i]; }

private:
    static Tcl_Obj *InvariantsOf(EkvarClass *cl)
    {
        ClassExtras *extras = cl->classExtras;
        return extras && extras->assertions ? extras->assertions->invariants.get() : nullptr;
    }
    static int CountLists(EkvarClass *cls)
    {
        int n = 0;
        for (ClassList *c = ComputePrecedence(cls); c != nullptr; c = c->next) {
            n += InvariantsOf(c->cls) != nullptr;
        }
        return n;
    }
    ObjVector lists_;
    int count_ = 0;
};

} // namespace

AssertionStore *NewAssertionStore()
{
    AssertionStore *store = new AssertionStore();
    // The table is a plain C structure and cannot be used, or deleted, before this call.
    Tcl_InitHashTable(&store->conditions, TCL_STRING_KEYS);
    return store;
}

void FreeAssertionStore(AssertionStore *store)
{
    if (store == nullptr) {
        return;
    }
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(&store->conditions, &search); h != nullptr;
         h = Tcl_NextHashEntry(&search)) {
        delete static_cast<MethodConditionsEntry *>(Tcl_GetHashValue(h));
    }
    Tcl_DeleteHashTable(&store->conditions);
    if (store->copies != nullptr) {
        for (Tcl_HashEntry *h = Tcl_FirstHashEntry(store->copies, &search); h != nullptr;
             h = Tcl_NextHashEntry(&search)) {
            Tcl_DecrRefCount(static_cast<Tcl_Obj *>(Tcl_GetHashValue(h)));
        }
        Tcl_DeleteHashTable(store->copies);
        delete store->copies;
    }
    delete store;
}

/* A list of assertions that is not a list is refused, with Tcl's message
 * and error code, before anything is stored: storing nothing instead would
 * answer a mistyped contract with success and check nothing. */
bool AssertionListsAreValid(Tcl_Interp *interp, Tcl_Obj *first, Tcl_Obj *second)
{
    Tcl_Size count;
    if (Tcl_ListObjLength(interp, first, &count) != TCL_OK) {
        return false;
    }
    return second == nullptr || Tcl_ListObjLength(interp, second, &count) == TCL_OK;
}

void StoreMethodConditions(const char *methodName, AssertionStore *store, Tcl_Obj *pre,
                           Tcl_Obj *post)
{
    DropMethodConditions(store, methodName);
    MethodConditionsEntry *entry = new MethodConditionsEntry();
    entry->pre = AssertionListFromTcl(pre);
    entry->post = AssertionListFromTcl(post);
    int isNew;
    Tcl_SetHashValue(Tcl_CreateHashEntry(&store->conditions, methodName, &isNew), entry);
}

// Harmless when the method has no conditions, but unlike FindEntry it needs a store that is not
// null.
void DropMethodConditions(AssertionStore *store, const char *methodName)
{
    Tcl_HashEntry *h = Tcl_FindHashEntry(&store->conditions, methodName);
    if (h != nullptr) {
        delete static_cast<MethodConditionsEntry *>(Tcl_GetHashValue(h));
        Tcl_DeleteHashEntry(h);
    }
}

Tcl_Obj *FormatInvariants(AssertionStore *store)
{
    return store ? AssertionListFormat(store->invariants) : Tcl_NewObj();
}

// A method without conditions and one with an empty list both give an empty value;
// MethodConditions tells the two apart.
Tcl_Obj *FormatMethodCondition(AssertionStore *store, const char *methodName, bool post)
{
    MethodConditionsEntry *entry = FindEntry(store, methodName);
    if (entry == nullptr) {
        return Tcl_NewObj();
    }
    return AssertionListFormat(post ? entry->post : entry->pre);
}

// Sets *pre and *post only when it returns true. Both are new values without a reference, which
// the caller must take over or release.
bool MethodConditions(AssertionStore *store, const char *methodName, Tcl_Obj **pre, Tcl_Obj **post)
{
    MethodConditionsEntry *entry = FindEntry(store, methodName);
    if (entry == nullptr) {
        return false;
    }
    *pre = AssertionListFormat(entry->pre);
    *post = AssertionListFormat(entry->post);
    return true;
}

int AssertionCheckInvariants(Tcl_Interp *interp, EkvarObject *obj, const char *methodName, unsigned short mask)
{
    if ((mask & CHECK_INVAR) && obj->extras != nullptr && obj->extras->assertions != nullptr) {
        if (AssertionEvaluate(interp, obj, obj->extras->assertions->invariants, methodName) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    if ((mask & CHECK_INSTINVAR) && obj->cls != nullptr) {
        ClassInvariants classInvariants(obj->cls);
        for (int i = 0; i < classInvariants.size(); i++) {
            if (AssertionEvaluate(interp, obj, classInvariants[i], methodName) != TCL_OK) {
                return TCL_ERROR;
            }
        }
    }
    return TCL_OK;
}

int AssertionCheckPrePost(Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cl, const char *methodName,
                          unsigned short kind)
{
    if (obj->extras == nullptr || !(obj->extras->checkOptions & kind)) {
        return TCL_OK;
    }
    AssertionStore *store = cl ? (cl->classExtras ? cl->classExtras->assertions : nullptr) : obj->extras->assertions;
    if (MethodConditionsEntry *entry = FindEntry(store, methodName)) {
        if (AssertionEvaluate(interp, obj, kind == CHECK_PRE ? entry->pre : entry->post, methodName) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return obj->extras ? AssertionCheckInvariants(interp, obj, methodName, obj->extras->checkOptions) : TCL_OK;
}

/* ---- methods ---- */

namespace {
/* invar and instinvar: the store that storeOf() gives (a field of the
 * owner's optional parts, made when first needed) gets the invariants of
 * the only argument in place of those it had. */
template <typename StoreOf>
int SetInvariants(Tcl_Interp *interp, EkvarObject *owner, int objc, Tcl_Obj *const objv[], const char *usage,
                  StoreOf storeOf)
{
    if (objc != 2) {
        return EkvarObjErrArgCnt(interp, owner->nameObj, usage);
    }
    if (!AssertionListsAreValid(interp, objv[1])) {
        return TCL_ERROR;
    }
    AssertionStore *&store = storeOf();
    if (store == nullptr) {
        store = NewAssertionStore();
    }
    store->invariants = AssertionListFromTcl(objv[1]);
    return TCL_OK;
}
} // namespace

int InvarMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *obj = ObjectReceiver(cd, interp, objv[0]);
    if (obj == nullptr) {
        return TCL_ERROR;
    }
    return SetInvariants(interp, obj, objc, objv, "invar <invariantList>",
                         [obj]() -> AssertionStore *& { return EnsureObjectExtras(obj)->assertions; });
}

int InstInvarMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarClass *cl = ClassReceiver(cd, interp, objv[0]);
    if (cl == nullptr) {
        return TCL_ERROR;
    }
    return SetInvariants(interp, cl, objc, objv, "instinvar <invariantList>",
                         [cl]() -> AssertionStore *& { return EnsureClassExtras(cl)->assertions; });
}

int CheckMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *obj = ObjectReceiver(cd, interp, objv[0]);
    if (obj == nullptr) {
        return TCL_ERROR;
    }
    if (objc != 2) {
        return EkvarObjErrArgCnt(interp, obj->nameObj, "check (?all? ?pre? ?post? ?invar? ?instinvar?)");
    }
    ObjectExtras *extras = EnsureObjectExtras(obj);
    extras->checkOptions = 0;
    Tcl_Size count = 0;
    Tcl_Obj **words = nullptr;
    bool isList = Tcl_ListObjGetElements(nullptr, objv[1], &count, &words) == TCL_OK;
    for (int i = 0; isList && i < count; i++) {
        const char *word = Tcl_GetString(words[i]);
        if (std::strcmp(word, "all") == 0) {
            extras->checkOptions |= CHECK_ALL;
        } else if (std::strcmp(word, "instinvar") == 0) {
            extras->checkOptions |= CHECK_INSTINVAR;
        } else if (std::strcmp(word, "invar") == 0) {
            extras->checkOptions |= CHECK_INVAR;
        } else if (std::strcmp(word, "pre") == 0) {
            extras->checkOptions |= CHECK_PRE;
        } else if (std::strcmp(word, "post") == 0) {
            extras->checkOptions |= CHECK_POST;
        }
    }
    if (extras->checkOptions != 0 || (isList && count == 0)) {
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    return KindError(interp, "ASSERTION", "Unknown check option in command '", ObjectName(obj), " ", Tcl_GetString(objv[0]),
                          " ", Tcl_GetString(objv[1]), "', valid: all pre post invar instinvar", nullptr);
}

} // namespace ekvar
