/*
 * classinfo.cpp --
 *
 *	The `info` method of classes: instances, instance methods with their
 *	arguments, bodies and defaults, class-level filters, mixins, invariants
 *	and conditions, superclasses, subclasses and heritage, class children,
 *	the parameter class, parameters and slots.  Every other option is
 *	answered by the object `info` method about the class itself.
 */

#include <string>

#include "classinfo.h"
#include "assertions.h"
#include "errors.h"
#include "hierarchy.h"
#include "state.h"
#include "methods.h"
#include "objinfo.h"
#include "objref.h"
#include "pool.h"
#include "values.h"
#include "records.h"
#include "infoquery.h"
#include "tclinternals.h"

namespace ekvar {

namespace {

using namespace info;

// Answers the `info` options asked of a class. ClassInfoMethod wraps the arguments in a Call and
// compares the option name in a chain of tests; each branch hands that Call to a helper here or to
// a shared query, together with the class's method namespace, tables or extras. A branch checks
// its argument count before it computes anything, and results go back through c.answer, which is
// given a null pointer when there is nothing to tell. Class extras may be absent, so code that
// reads them tests for that first.
Tcl_Obj *NameList(ClassList *list, bool skipFirst, const char *pattern)
{
    Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
    // Leaving out the head serves heritage, where the precedence order starts with the class
    // itself: C B A is answered as B A. The null test on the list comes first because an empty
    // list has no next.
    for (ClassList *c = skipFirst && list ? list->next : list; c != nullptr; c = c->next) {
        if (pattern == nullptr || Tcl_StringMatch(ObjectName(c->cls), pattern)) {
            Tcl_ListObjAppendElement(nullptr, result, c->cls->nameObj);
        }
    }
    return result;
}

// A plain pattern is looked up directly instead of walking the instances. A name that does not
// resolve, or belongs to an object that is no instance of the class, gives an empty answer and not
// an error.
int InstancesOption(const Call &c, EkvarClass *cl)
{
    if (!c.accepts(0, 1, false)) {
        return c.usage("info instances ?pat?");
    }
    if (c.pattern != nullptr && IsPlainPattern(c.pattern)) {
        ObjRef name(Tcl_NewStringObj(c.pattern, -1));
        EkvarObject *obj = nullptr;
        // The order of the tests matters: obj is set only by a successful lookup. The answer is
        // the object's stored name, not the text that was asked for.
        bool member = ObjectFromValue(c.interp, name, &obj) == TCL_OK && IsInstanceOf(obj, cl);
        return c.answer(member && obj->nameObj ? obj->nameObj : nullptr);
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (EkvarObject *obj = cl->instances.first; obj != nullptr; obj = obj->nextInstance) {
        if (obj->nameObj != nullptr && (c.pattern == nullptr || Tcl_StringMatch(ObjectName(obj), c.pattern))) {
            Tcl_ListObjAppendElement(nullptr, list, obj->nameObj);
        }
    }
    return c.answer(list);
}

// Without an argument it lists the direct superclasses. With one it answers 1 or 0 from the whole
// precedence order, so an indirect superclass counts too.
int SuperclassOption(const Call &c, EkvarClass *cl)
{
    if (!c.accepts(0, 1, false)) {
        return c.usage("info superclass ?class?");
    }
    if (c.pattern == nullptr) {
        Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
        for (ClassList *s = cl->superClasses; s != nullptr; s = s->next) {
            // Each name is inserted at the front, which reverses the stored order: a list kept as
            // B, A is answered as A B.
            Tcl_ListObjReplace(nullptr, list, 0, 0, 1, &s->cls->nameObj);
        }
        return c.answer(list);
    }
    EkvarClass *other = FindClassByName(c.interp, c.pattern);
    if (other == nullptr) {
        return EkvarErrBadVal(c.interp, "info superclas", "a class", c.pattern);
    }
    // The precedence order is only read here and must not be freed, unlike the closure in
    // SubclassOption.
    return c.answer(Tcl_NewIntObj(ClassListContains(ComputePrecedence(cl), other) ? 1 : 0));
}

// Without an argument only direct subclasses are listed; with one, the test covers subclasses at
// any depth.
int SubclassOption(const Call &c, EkvarClass *cl)
{
    if (!c.accepts(0, 1, false)) {
        return c.usage("info subclass ?class?");
    }
    if (c.pattern == nullptr) {
        return c.answer(NameList(cl->subClasses, false, nullptr));
    }
    EkvarClass *other = FindClassByName(c.interp, c.pattern);
    if (other == nullptr) {
        return EkvarErrBadVal(c.interp, "info subclass", "a class", c.pattern);
    }
    ClassList *closure = ComputeSubclassClosure(cl);
    bool found = ClassListContains(closure, other);
    // The closure was built for this call and belongs to it, so it is freed once the result has
    // been taken from it.
    ClassListFree(closure);
    return c.answer(Tcl_NewIntObj(found ? 1 : 0));
}

int InstFilterOption(const Call &c, EkvarClass *cl)
{
    if (!c.accepts(0, 1, true)) {
        return c.usage("info instfilter ?-guards? ?pat?");
    }
    bool guards;
    // Modifiers are read before the extras are looked at, so an unknown one is an error even for a
    // class that has no filters. The null pointer means that no order modifier is asked for.
    if (!ReadGuardsAndOrder(c, "info instfilter: unknown modifier ", &guards, nullptr)) {
        return TCL_ERROR;
    }
    if (cl->classExtras == nullptr) {
        return c.answer(nullptr);
    }
    return c.answer(ListFilters(c.interp, cl->classExtras->instfilters, c.pattern, guards, false));
}

int InstMixinOption(const Call &c, EkvarClass *cl)
{
    if (c.m > 1 || !c.accepts(0, 1, true)) {
        return c.usage("info instmixin ?-guards? ?class?");
    }
    bool guards;
    if (!ReadGuardsAndOrder(c, "info instmixin: unknown modifier ", &guards, nullptr)) {
        return TCL_ERROR;
    }
    if (cl->classExtras == nullptr) {
        return c.answer(nullptr);
    }
    return c.answer(ListClassesOfCmdList(cl->classExtras->instmixins, c.pattern, guards));
}

// For a class ::C the container is the object ::C::slot. The result is null when there is none,
// and both callers then give an empty answer.
EkvarObject *SlotContainer(Tcl_Interp *interp, EkvarClass *cl, std::string *name)
{
    *name = std::string(ObjectName(cl)) + "::slot";
    return FindObjectByName(interp, name->c_str());
}

int ParameterOption(const Call &c, EkvarClass *cl)
{
    std::string name;
    EkvarObject *container = SlotContainer(c.interp, cl, &name);
    if (container == nullptr) {
        return c.answer(nullptr);
    }
    // The reference holder keeps the fresh name value alive during the lookup and releases it on
    // return.
    ObjRef varName(Tcl_NewStringObj("__parameter", -1));
    /* Slots made otherwise than by `parameter` leave no list: then there is
     * none to answer, which is no error worth a word on standard error. */
    return c.answer(EkvarOGetInstVar2(container, c.interp, varName, nullptr, 0));
}

int SlotsOption(const Call &c, EkvarClass *cl)
{
    std::string name;
    EkvarObject *container = SlotContainer(c.interp, cl, &name);
    return c.answer(container ? CollectChildObjects(c.interp, container, nullptr, false) : nullptr);
}

// Null covers both a class without extras and one whose extras hold no assertions.
AssertionStore *ClassStore(EkvarClass *cl) { return cl->classExtras ? cl->classExtras->assertions : nullptr; }

} // namespace

int ClassInfoMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarClass *cl = AsClass(Receiver(cd));
    // A receiver that is no class, or a class without a name, is treated as a plain object, before
    // the argument count is checked.
    if (cl == nullptr || cl->nameObj == nullptr) {
        return ObjectInfoMethod(cd, interp, objc, objv);
    }
    if (objc < 2) {
        return EkvarObjErrArgCnt(interp, cl->nameObj, "info <opt> ?args?");
    }
    // Holds the class record until the method returns, since the helpers use cl right up to the
    // answer.
    RecordRef hold(cl);
    Call c(interp, cl, objc, objv);
    // Options are compared whole, so an abbreviation matches none of them and ends up at the
    // object `info` method.
    const std::string option = Tcl_GetString(objv[1]);
    ClassExtras *extras = cl->classExtras;

    if (option == "classchildren") {
        if (!c.accepts(0, 1, false)) return c.usage("info classchildren ?pat?");
        return c.answer(CollectChildObjects(interp, cl, c.pattern, true));
    }
    if (option == "classparent") {
        if (!c.accepts(0, 0, false)) return c.usage("info classparent");
        return c.answer(cl->command ? Tcl_NewStringObj(CommandNamespaceName(cl->command), -1) : nullptr);
    }
    if (option == "heritage") {
        if (!c.accepts(0, 1, false)) return c.usage("info heritage ?pat?");
        return c.answer(NameList(ComputePrecedence(cl), true, c.pattern));
    }
    if (option == "instances") return InstancesOption(c, cl);
    // Instance methods are looked up in the class's methodNs, which the inst options below pass in
    // the same way.
    if (option == "instargs") return ArgsOf(c, cl->instNonposArgsTable, cl->methodNs, "info instargs <instproc>");
    if (option == "instbody") return BodyOf(c, cl->methodNs, "info instbody <instproc>");
    if (option == "instcommands") return CommandsOf(c, cl->methodNs, "info instcommands ?pat?");
    if (option == "instdefault") {
        return DefaultOf(c, cl->instNonposArgsTable, cl->methodNs, "info instdefault <instproc> <arg> <var>");
    }
    if (option == "instfilter") return InstFilterOption(c, cl);
    if (option == "instfilterguard") {
        // The first flag tells a class without extras from one whose extras hold an empty filter
        // list; the list pointer is null in both cases.
        return GuardOf(c, extras != nullptr, extras ? extras->instfilters : nullptr, "info instfilterguard filter");
    }
    if (option == "instforward") return ForwardOf(c, cl->methodNs, "info instforward ?-definition? ?name?");
    if (option == "instinvar") {
        if (!c.accepts(0, 0, false)) return c.usage("info instinvar");
        return c.answer(ClassStore(cl) ? FormatInvariants(ClassStore(cl)) : nullptr);
    }
    if (option == "instmixin") return InstMixinOption(c, cl);
    if (option == "instmixinguard") {
        return GuardOf(c, extras != nullptr, extras ? extras->instmixins : nullptr, "info instmixinguard mixin");
    }
    if (option == "instnonposargs") {
        return NonposArgsOf(c, cl->instNonposArgsTable, "info instnonposargs <instproc>");
    }
    if (option == "instpost") return ConditionOf(c, ClassStore(cl), true, "info instpost <proc>");
    if (option == "instpre") return ConditionOf(c, ClassStore(cl), false, "info instpre <proc>");
    if (option == "instprocs") return ProcsOf(c, cl->methodNs, "info instprocs ?pat?");
    if (option == "parameter") return ParameterOption(c, cl);
    if (option == "parameterclass") {
        // A class that has not set its own parameter class answers with the system-wide default
        // name.
        Tcl_Obj *pc = (extras && extras->parameterClass) ? extras->parameterClass : GlobalName(interp, NAME_PARAM_CL);
        return c.answer(pc);
    }
    if (option == "slots") return SlotsOption(c, cl);
    if (option == "subclass") return SubclassOption(c, cl);
    if (option == "superclass") return SuperclassOption(c, cl);
    return ObjectInfoMethod(cd, interp, objc, objv);
}

} // namespace ekvar
