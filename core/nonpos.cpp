/*
 * nonpos.cpp --
 *
 *	Non-positional arguments at call time: ::ekvar::interpretNonpositionalArgs
 *	turns the actual arguments of the running method into its local
 *	variables (options, switches, ordinary arguments and defaults) and runs
 *	the declared checks as methods of a checker object; the built-in checks
 *	required, switch and boolean; the source form of the declarations and
 *	the release of the stored ones, as methods and records go.
 */

#include <string>

#include "nonpos.h"
#include "callstack.h"
#include "errors.h"
#include "state.h"
#include "methods.h"
#include "pool.h"
#include "values.h"
#include "records.h"
#include "tclinternals.h"

namespace ekvar {

// A missing table and a missing entry both give NULL, so callers may pass the table of an object
// or class that never stored a definition.
NonposArgsDefinition *FindNonposArgsDefinition(Tcl_HashTable *table, const char *methodName)
{
    Tcl_HashEntry *h = table ? Tcl_FindHashEntry(table, methodName) : nullptr;
    return h ? static_cast<NonposArgsDefinition *>(Tcl_GetHashValue(h)) : nullptr;
}

// Turns stored declarations back into the form they are written in. {size {integer required} 5}
// becomes the element {-size:integer,required 5}: a dash and the name, a colon before the first
// check, commas before the later ones, then the default as a second word. An entry that is no list
// or has fewer than two words is left out.
Tcl_Obj *FormatNonposArgs(Tcl_Interp *, Tcl_Obj *nonposArgs)
{
    Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
    Tcl_Size count;
    Tcl_Obj **elements;
    if (Tcl_ListObjGetElements(nullptr, nonposArgs, &count, &elements) != TCL_OK) {
        return result;
    }
    for (int i = 0; i < count; i++) {
        Tcl_Size n;
        Tcl_Obj **argument;
        if (Tcl_ListObjGetElements(nullptr, elements[i], &n, &argument) != TCL_OK || n < 2) {
            continue;
        }
        Tcl_Obj *text = Tcl_NewStringObj("-", 1);
        Tcl_AppendObjToObj(text, argument[0]);
        Tcl_Size checkCount;
        Tcl_Obj **checks;
        if (Tcl_GetString(argument[1])[0] != '\0' &&
            Tcl_ListObjGetElements(nullptr, argument[1], &checkCount, &checks) == TCL_OK) {
            for (int c = 0; c < checkCount; c++) {
                Tcl_AppendToObj(text, c == 0 ? ":" : ",", 1);
                Tcl_AppendObjToObj(text, checks[c]);
            }
        }
        // The second slot stays NULL without a default. The list is then built from one element,
        // so the NULL is not read.
        Tcl_Obj *element[2] = {text, n > 2 ? argument[2] : nullptr};
        Tcl_ListObjAppendElement(nullptr, result, Tcl_NewListObj(n > 2 ? 2 : 1, element));
    }
    return result;
}

namespace {

// Splits without an interpreter, so a word that is no list yields false and leaves no error
// message behind.
bool SplitList(Tcl_Obj *argument, Tcl_Size *count, Tcl_Obj ***elements)
{
    return Tcl_ListObjGetElements(nullptr, argument, count, elements) == TCL_OK;
}

/* A declaration {name checks ?default?} split once per call; a count of
 * -1 marks one that is no list. */
struct SplitDeclaration {
    Tcl_Obj **parts;
    Tcl_Size count;
};

/* The declarations of a call's arguments, on the stack for the usual few. */
class SplitDeclarations {
public:
    // The parts point into the element arrays of the declaration lists and nothing is copied, so
    // the declarations must stay referenced for as long as this object is used.
    SplitDeclarations(Tcl_Obj **declarations, int n) noexcept
        : data_(n <= kInline ? inline_ : static_cast<SplitDeclaration *>(Alloc(sizeof(SplitDeclaration) * n)))
    {
        for (int i = 0; i < n; i++) {
            if (!SplitList(declarations[i], &data_[i].count, &data_[i].parts)) {
                data_[i].count = -1;
            }
            // One declaration with a non-empty check word is enough. The flag lets RunChecks
            // return at once for methods that declare no checks.
            hasChecks_ = hasChecks_ || (data_[i].count >= 2 && Tcl_GetString(data_[i].parts[1])[0] != '\0');
        }
    }
    SplitDeclarations(const SplitDeclarations &) = delete;
    SplitDeclarations &operator=(const SplitDeclarations &) = delete;
    // Up to eight declarations live in the inline array, which must not reach Free. A ninth moves
    // them all to allocated memory.
    ~SplitDeclarations() { if (data_ != inline_) Free(data_); }
    const SplitDeclaration &operator[](int i) const { return data_[i]; }
    bool hasChecks() const { return hasChecks_; }

private:
    static constexpr int kInline = 8;
    SplitDeclaration inline_[kInline];
    SplitDeclaration *data_;
    bool hasChecks_ = false;
};

// A view for one call. The arrays belong to the lists that InterpretNonposArgsObjCmd holds, and
// the split declarations to its stack frame.
struct Definition {
    Tcl_Obj **nonposArgs;
    Tcl_Size argumentCount;
    Tcl_Obj **ordinary;
    Tcl_Size ordinaryCount;
    const SplitDeclarations *declarations;
};

/* The definition of the argument named by an option word "-name", or NULL. */
Tcl_Obj **FindNonposArg(const char *word, const Definition &def, Tcl_Size *count)
{
    if (word[0] != '-') {
        return nullptr;
    }
    // The first declaration with the name wins. The dash is skipped in the comparison, so "-size"
    // finds the one named size. Broken declarations, with count -1, are passed over.
    for (int i = 0; i < def.argumentCount; i++) {
        const SplitDeclaration &declaration = (*def.declarations)[i];
        if (declaration.count >= 1 && std::strcmp(Tcl_GetString(declaration.parts[0]), word + 1) == 0) {
            *count = declaration.count;
            return declaration.parts;
        }
    }
    return nullptr;
}

// The whole check word must read "switch". With a further check beside it the argument is an
// ordinary option that takes a value.
bool IsSwitch(Tcl_Obj **argument, Tcl_Size count) { return count >= 2 && std::strcmp(Tcl_GetString(argument[1]), "switch") == 0; }

void SetLocal(Tcl_Interp *interp, Tcl_Obj *name, Tcl_Obj *value)
{
    Tcl_ObjSetVar2(interp, name, nullptr, value, 0);
}

// The prefix ends inside an open quote that the text after the method name closes, as in: wrong #
// args for method 'm': valid arguments -a:required x. The formatted list is held here so that it
// is freed after the message is built.
int ValidArgumentsError(Tcl_Interp *interp, const std::string &prefix, const char *method, Tcl_Obj *nonposArgs,
                        Tcl_Obj *ordinary)
{
    ObjRef format(FormatNonposArgs(interp, nonposArgs));
    return KindError(interp, "ARGUMENT", prefix.c_str(), method, "': valid arguments ", Tcl_GetString(format), " ",
                          Tcl_GetString(ordinary), nullptr);
}

/* Gives the ordinary arguments from index `from` on their defaults. */
int FillDefaults(Tcl_Interp *interp, const Definition &def, int from, int to, const char *method,
                 NonposArgsDefinition *record)
{
    for (int j = from; j < to; j++) {
        Tcl_Size n;
        Tcl_Obj **pair;
        // An ordinary argument has a default when it is a list of two words. For {x {y 2}} with
        // one word given, the loop starts at y and sets it to 2. With no word given it starts at
        // x, which has no default, and the call fails.
        if (!SplitList(def.ordinary[j], &n, &pair) || n != 2) {
            return ValidArgumentsError(interp, "wrong # args for method '", method, record->nonposSpecs,
                                       record->ordinaryArgs);
        }
        SetLocal(interp, pair[0], pair[1]);
    }
    return TCL_OK;
}

// Runs after the locals are set, since the checks read the values from the variables. The first
// check that does not return TCL_OK ends the run, and its code and message go to the caller.
int RunChecks(Tcl_Interp *interp, const Definition &def)
{
    if (!def.declarations->hasChecks()) {
        return TCL_OK;
    }
    Tcl_Obj *defaultChecker = GlobalName(interp, NAME_NONPOS_ARGS_OBJ);
    for (int i = 0; i < def.argumentCount; i++) {
        int n = (*def.declarations)[i].count;
        Tcl_Obj **argument = (*def.declarations)[i].parts;
        Tcl_Size checkCount;
        Tcl_Obj **checks;
        if (n < 2 || Tcl_GetString(argument[1])[0] == '\0' || !SplitList(argument[1], &checkCount, &checks)) {
            continue;
        }
        // The checker starts again from the default for each argument, so a checkobj given for one
        // argument has no effect on the next.
        ObjRef checker(defaultChecker);
        for (int c = 0; c < checkCount; c++) {
            Tcl_Size words;
            Tcl_Obj **checkWords;
            // The pair {checkobj name} is no check itself. It replaces the checker for the checks
            // that follow it in the same list, so its position matters.
            if (SplitList(checks[c], &words, &checkWords) && words == 2 &&
                std::strcmp(Tcl_GetString(checkWords[0]), "checkobj") == 0) {
                checker.reset(checkWords[1]);
                continue;
            }
            // An option that was neither passed nor given a default has no variable. The command
            // then has three words instead of four, which is how RequiredCheck and BooleanCheck
            // learn that the value is missing.
            Tcl_Obj *value = Tcl_ObjGetVar2(interp, argument[0], nullptr, 0);
            Tcl_Obj *command[4] = {checker, checks[c], argument[0], value};
            int result = Tcl_EvalObjv(interp, value ? 4 : 3, command, 0);
            if (result != TCL_OK) {
                return result;
            }
        }
    }
    return TCL_OK;
}

} // namespace

// Works in the frame of the running method: defaults first, then the words from left to right,
// then defaults for ordinary arguments that got no word, and the checks last. Locals set before an
// error are not taken back.
int InterpretNonposArgsObjCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        return EkvarObjErrArgCnt(interp, nullptr, "::ekvar::interpretNonpositionalArgs <args>");
    }
    std::string method = CurrentMethodName(interp);
    EkvarClass *cl = CurrentClass(interp);
    EkvarObject *obj = CurrentSelf(interp);
    Tcl_HashTable *table;
    // A method running for a class has its definition in the table for instance methods. The
    // object's own table is used when there is no current class.
    if (cl != nullptr) {
        table = cl->instNonposArgsTable;
    } else if (obj != nullptr) {
        table = NonposArgsTableOf(obj);
    } else {
        return KindError(interp, "ARGUMENT", "Non positional args: can't find self/self class", nullptr);
    }
    NonposArgsDefinition *record = FindNonposArgsDefinition(table, method.c_str());
    if (record == nullptr) {
        return KindError(interp, "ARGUMENT", "Non positional args: can't find hash entry for: ", method.c_str(), nullptr);
    }
    // References of their own keep both specifications and the actual words valid while variables
    // are set and checks run, as either may run scripts that redefine the method and free its
    // record.
    ObjRef nonposArgs(record->nonposSpecs), ordinary(record->ordinaryArgs), actual(objv[1]);
    Definition def;
    Tcl_Obj **words;
    Tcl_Size wordCount;
    if (Tcl_ListObjGetElements(nullptr, nonposArgs, &def.argumentCount, &def.nonposArgs) != TCL_OK ||
        Tcl_ListObjGetElements(nullptr, ordinary, &def.ordinaryCount, &def.ordinary) != TCL_OK ||
        Tcl_ListObjGetElements(nullptr, actual, &wordCount, &words) != TCL_OK) {
        return KindError(interp, "ARGUMENT", "Cannot split non positional args list: ", method.c_str(), nullptr);
    }
    // Stands in for the record in error messages, which is not read from here on. It borrows its
    // two pointers from the references above and must not be released as a stored definition.
    NonposArgsDefinition held = {nonposArgs, ordinary};
    SplitDeclarations declarations(def.nonposArgs, def.argumentCount);
    def.declarations = &declarations;

    // Defaults go in before any word is read, so a passed option simply overwrites its default. A
    // switch without a default starts at 0, and other options without one stay unset for the
    // checks to notice.
    for (int i = 0; i < def.argumentCount; i++) {
        int n = declarations[i].count;
        Tcl_Obj **argument = declarations[i].parts;
        if (n < 0) {
            continue;
        }
        if (n == 3) {
            SetLocal(interp, argument[0], argument[2]);
        } else if (n == 2 && IsSwitch(argument, n)) {
            SetLocal(interp, argument[0], GlobalName(interp, NAME_ZERO));
        }
    }

    int c = def.ordinaryCount;
    bool argsLast = c > 0 && std::strcmp(Tcl_GetString(def.ordinary[c - 1]), "args") == 0;
    int k = 0;
    int j = 0;
    bool optionsDone = false;
    while (k < wordCount) {
        if (!optionsDone) {
            const char *w = Tcl_GetString(words[k]);
            Tcl_Size n;
            Tcl_Obj **argument;
            if (std::strcmp(w, "--") == 0) {
                // After "--" the next word falls through to the ordinary arguments even when it
                // looks like an option. If "--" was the last word there is nothing left to assign.
                optionsDone = true;
                if (++k >= wordCount) {
                    break;
                }
            } else if ((argument = FindNonposArg(w, def, &n)) != nullptr) {
                // A switch takes no value and inverts its current one. Starting at 0, "-v" gives 1
                // and a second "-v" gives 0 again; a switch whose default is true is turned off by
                // naming it.
                if (IsSwitch(argument, n)) {
                    Tcl_Obj *current = Tcl_ObjGetVar2(interp, argument[0], nullptr, 0);
                    int on = 0;
                    if (current == nullptr || Tcl_GetBooleanFromObj(nullptr, current, &on) != TCL_OK) {
                        on = 0; /* a switch that is no boolean counts as off */
                    }
                    SetLocal(interp, argument[0], GlobalName(interp, on ? NAME_ZERO : NAME_ONE));
                    k++;
                } else {
                    // The following word is the value whatever it looks like, so "-a -b" sets a to
                    // "-b".
                    k++;
                    if (k >= wordCount) {
                        return KindError(interp, "ARGUMENT", "Non positional arg '", w, "': value missing", nullptr);
                    }
                    /* The word itself: a number keeps the form it was parsed to. */
                    SetLocal(interp, argument[0], words[k]);
                    k++;
                }
                continue;
            } else {
                // The first word that names no declared option ends the options and is itself an
                // ordinary argument. In "-a 1 foo -b 2" the words foo, -b and 2 are all ordinary.
                optionsDone = true;
            }
        }
        if (j >= c) {
            return ValidArgumentsError(interp, std::string("unknown argument '") + Tcl_GetString(words[k]) +
                                                   "' for method '",
                                       method.c_str(), held.nonposSpecs, held.ordinaryArgs);
        }
        // A last argument named args takes all remaining words as one list. For {x args} and the
        // words 1 2 3, x becomes 1 and args becomes {2 3}. Moving j past it tells the code below
        // that args has been set.
        if (argsLast && j == c - 1) {
            SetLocal(interp, def.ordinary[j], Tcl_NewListObj(wordCount - k, words + k));
            k = wordCount;
            j++;
            continue;
        }
        Tcl_Size n;
        Tcl_Obj **pair;
        // For {name default} the passed word goes to name and the default is ignored.
        Tcl_Obj *name = (SplitList(def.ordinary[j], &n, &pair) && n == 2) ? pair[0] : def.ordinary[j];
        SetLocal(interp, name, words[k]);
        j++;
        k++;
    }

    // With args last, defaults are needed just for the arguments before it, and args becomes empty
    // if no word reached it. For {x {y 2} args} and the word 1, j is 1, so y gets 2 and args the
    // empty value.
    if (argsLast) {
        if (j < c - 1 && FillDefaults(interp, def, j, c - 1, method.c_str(), &held) != TCL_OK) {
            return TCL_ERROR;
        }
        if (j <= c - 1) {
            SetLocal(interp, GlobalName(interp, NAME_ARGS), Tcl_NewObj());
        }
    } else {
        if (j < c && FillDefaults(interp, def, j, c, method.c_str(), &held) != TCL_OK) {
            return TCL_ERROR;
        }
        tcl::UnsetVar(interp, GlobalName(interp, NAME_ARGS));
    }
    return RunChecks(interp, def);
}

/* ---- the built-in checks of ::ekvar::NonposArgs ---- */

namespace {
Tcl_Obj *CheckerName(Tcl_Interp *interp, ClientData cd)
{
    EkvarObject *checker = Receiver(cd);
    return (checker && checker->nameObj) ? checker->nameObj : GlobalName(interp, NAME_NONPOS_ARGS_OBJ);
}
} // namespace

// RunChecks calls the checker with check, name and value. As a method this sees the words from the
// check name on: two words mean that the variable is unset, three that it has a value, whatever
// that is.
int RequiredCheck(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc == 2) {
        return KindError(interp, "ARGUMENT", "required arg: '", Tcl_GetString(objv[1]), "' missing", nullptr);
    }
    if (objc != 3) {
        return EkvarObjErrArgCnt(interp, CheckerName(interp, cd), "required <args> ?currentValue?");
    }
    return TCL_OK;
}

int BooleanCheck(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // An option that was not passed has nothing to test, so it is accepted. Combine the check with
    // required to insist on a value.
    if (objc == 2) {
        return TCL_OK;
    }
    if (objc != 3) {
        return EkvarObjErrArgCnt(interp, CheckerName(interp, cd), "boolean name ?value?");
    }
    // The test runs on a copy because reading a boolean can change an object's internal
    // representation, and the caller's value should keep its own.
    ObjRef copy(Tcl_DuplicateObj(objv[2]));
    int value;
    if (Tcl_GetBooleanFromObj(nullptr, copy, &value) != TCL_OK) {
        return KindError(interp, "ARGUMENT", "non-positional argument: '", Tcl_GetString(objv[1]), "' with value '",
                              Tcl_GetString(objv[2]), "' is not of type boolean", nullptr);
    }
    return TCL_OK;
}

/* ---- the release of stored definitions ---- */

namespace {
// The record owns one reference to each of its two lists. Its own memory comes from the pool, so
// it goes back through Free.
void FreeNonposArgsDefinition(NonposArgsDefinition *def)
{
    Tcl_DecrRefCount(def->nonposSpecs);
    Tcl_DecrRefCount(def->ordinaryArgs);
    Free(def);
}
} // namespace

void FreeNonposArgsTable(Tcl_HashTable *table)
{
    Tcl_HashSearch search;
    // Deleting a hash table does not release the values stored in it, so the records are freed
    // first. The table structure itself is pool memory too, and the pointer is dead after the
    // call.
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(table, &search); h != nullptr; h = Tcl_NextHashEntry(&search)) {
        FreeNonposArgsDefinition(static_cast<NonposArgsDefinition *>(Tcl_GetHashValue(h)));
    }
    Tcl_DeleteHashTable(table);
    Free(table);
}

void ReleaseNonposArgsDefinition(Tcl_HashTable *table, const char *methodName)
{
    if (table == nullptr) {
        return;
    }
    Tcl_HashEntry *h = Tcl_FindHashEntry(table, methodName);
    if (h != nullptr) {
        // The record is freed before its entry, as the entry is the way to reach it and cannot be
        // read once deleted.
        FreeNonposArgsDefinition(static_cast<NonposArgsDefinition *>(Tcl_GetHashValue(h)));
        Tcl_DeleteHashEntry(h);
    }
}

} // namespace ekvar
