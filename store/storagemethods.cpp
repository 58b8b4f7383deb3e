/*
 * storagemethods.cpp --
 *
 *	The methods of Storage=Sdbm: open, close, set, exists, names, unset,
 *	firstkey, nextkey and batch, and the delete trace that closes the
 *	database of an instance that goes away while it is open.
 *
 *	Keys and values are stored in the form of storedform.h.  Keys with
 *	characters beyond the Basic Multilingual Plane are also looked up in
 *	the form Tcl 8.6 stored them in before.
 */

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "sdbm.h"
#include "storage.h"
#include "storedform.h"

namespace storage {
namespace {

constexpr int OPEN_FLAGS = O_RDWR | O_CREAT;
constexpr int FILE_MODE = 0644;
/* The bytes of key and value strings a pair may take: the engine's limit
 * less the zero byte that ends each. */
constexpr int MAX_STORED_STRINGS = MAX_PAIR_SIZE - 2;

/* ---- Keys in either stored form ----------------------------------- */

/* The value stored under a key.  A key with characters beyond the Basic
 * Multilingual Plane may have been stored by Tcl 8.6 in its own form
 * (StoredForm), which is looked up when the standard one is absent. */
Datum FetchKey(Database *db, Tcl_Obj *keyString, const StoredForm &key)
{
    Datum value = DatabaseFetch(db, key.datum());
    if (value.bytes == nullptr && key.hasWide()) {
        StoredForm old(keyString, WideForm::SurrogatePairs);
        value = DatabaseFetch(db, old.datum());
    }
    return value;
}

/* Removes the key in the form Tcl 8.6 stored it, after a store in the
 * standard form, so that the key is not there twice. */
void DropOldForm(Database *db, Tcl_Obj *keyString, const StoredForm &key)
{
    if (key.hasWide()) {
        StoredForm old(keyString, WideForm::SurrogatePairs);
        if (old.datum().size != key.datum().size
                || std::memcmp(old.datum().bytes, key.datum().bytes, static_cast<size_t>(key.datum().size)) != 0) {
            DatabaseDelete(db, old.datum());
        }
    }
}

/* Deletes a key in whichever form it is stored in: 0, or -1 when absent. */
int DeleteKey(Database *db, Tcl_Obj *keyString, const StoredForm &key)
{
    if (DatabaseDelete(db, key.datum()) == 0) {
        return 0;
    }
    if (!key.hasWide()) {
        return -1;
    }
    StoredForm old(keyString, WideForm::SurrogatePairs);
    return DatabaseDelete(db, old.datum());
}

/* ---- Messages ------------------------------------------------------- */

/* The instance's name as its method `self` answers it (a method written
 * in C gets no frame of its own that ::ekvar::self could read). */
Tcl_Obj *InstanceName(Tcl_Interp *interp, EkvarObject *object)
{
    Tcl_Obj *method = Tcl_NewStringObj("self", -1);
    Tcl_IncrRefCount(method);
    int code = EkvarCallMethodWithArgs(object, interp, method, nullptr, 0, nullptr,
                                       EKVAR_DISPATCH_NO_FILTERS);
    Tcl_DecrRefCount(method);
    Tcl_Obj *name = code == TCL_OK ? Tcl_GetObjResult(interp) : Tcl_NewStringObj("?", -1);
    Tcl_IncrRefCount(name);
    Tcl_ResetResult(interp);
    return name;
}

int StorageError(Tcl_Interp *interp, const char *kind, const char *detail = nullptr)
{
    Tcl_SetErrorCode(interp, "EKVAR", "STORAGE", kind, detail, nullptr);
    return TCL_ERROR;
}

int NotOpened(Tcl_Interp *interp, EkvarObject *object, Tcl_Obj *method)
{
    Tcl_Obj *name = InstanceName(interp, object);
    EkvarVarErrMsg(interp, "Called ", Tcl_GetString(method), " on '", Tcl_GetString(name),
                   "', but database was not opened yet.", nullptr);
    Tcl_DecrRefCount(name);
    return StorageError(interp, "CLOSED");
}

/* ---- Records and the trace that closes them ------------------------- */

StorageRecord *RecordOf(EkvarObject *object)
{
    return static_cast<StorageRecord *>(EkvarGetObjClientData(object));
}

/* A batch in progress keeps the record (Tcl_Preserve) and finds it with
 * no database when its script closed or deleted the instance. */
void ForgetRecord(StorageRecord *record)
{
    if (EkvarGetObjClientData(record->object) == record) {
        EkvarSetObjClientData(record->object, nullptr);
    }
    DatabaseClose(record->db);
    record->db = nullptr;
    Tcl_DecrRefCount(record->answers[0]);
    Tcl_DecrRefCount(record->answers[1]);
    Tcl_EventuallyFree(record, TCL_DYNAMIC);
}

/* The results 0 and 1 of exists, made once per open database: a shared
 * object with a reference of the record's own, which Tcl copies before
 * any change, saves the allocation of a new result per call. */
void MakeAnswers(StorageRecord *record)
{
    for (int value = 0; value < 2; value++) {
        record->answers[value] = Tcl_NewBooleanObj(value);
        Tcl_IncrRefCount(record->answers[value]);
    }
}

/* An instance deleted with its database open (destroy, rename to the
 * empty name, the end of the interpreter) closes it on the way out. */
void CloseOnDelete(ClientData cd, Tcl_Interp *, const char *, const char *, int)
{
    ForgetRecord(static_cast<StorageRecord *>(cd));
}

void StopTracing(StorageRecord *record)
{
    Tcl_Obj *name = Tcl_NewObj();
    Tcl_IncrRefCount(name);
    Tcl_GetCommandFullName(record->interp, record->command, name);
    Tcl_UntraceCommand(record->interp, Tcl_GetString(name), TCL_TRACE_DELETE, CloseOnDelete, record);
    Tcl_DecrRefCount(name);
}

/* Opens read-write with creation; files that may only be read (no write
 * permission, a read-only file system) are opened for reading, so that
 * their pairs can still be read.  The name is read as Tcl reads file
 * names (a leading ~ is the home directory). */
Database *OpenDatabase(Tcl_Interp *interp, const char *name, const OpenOptions &options, int *flags)
{
    Tcl_DString translated;
    const char *filename = Tcl_TranslateFileName(interp, name, &translated);
    Tcl_ResetResult(interp);
    if (filename == nullptr) {
        errno = ENOENT;
        return nullptr;
    }
    *flags = OPEN_FLAGS;
    Database *db = DatabaseOpenWith(filename, *flags, FILE_MODE, options);
    if (db == nullptr && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        *flags = O_RDONLY;
        db = DatabaseOpenWith(filename, *flags, FILE_MODE, options);
    }
    int savedErrno = errno;
    Tcl_DStringFree(&translated);
    errno = savedErrno;
    return db;
}

/* ---- Argument checks common to all methods -------------------------- */

struct Usage {
    const char *text;
    int minWords;   /* words including the method name */
    int maxWords;
    bool usesFiles = true;   /* false: fine while another batch runs */
};

/* The checks every method starts with: an instance, a word count that
 * fits the usage, and (except for open) an open database. */
bool CheckCall(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], const Usage &usage,
               StorageRecord **record, bool needsOpen = true)
{
    if (cd == nullptr) {
        EkvarObjErrType(interp, objv[0], "Object");
        return false;
    }
    EkvarObject *object = static_cast<EkvarObject *>(cd);
    if (objc < usage.minWords || objc > usage.maxWords) {
        Tcl_Obj *name = InstanceName(interp, object);
        EkvarObjErrArgCnt(interp, name, usage.text);
        Tcl_DecrRefCount(name);
        return false;
    }
    *record = RecordOf(object);
    if (needsOpen && *record == nullptr) {
        NotOpened(interp, object, objv[0]);
        return false;
    }
    if (needsOpen && usage.usesFiles && DatabaseHeldByOtherBatch((*record)->db)) {
        Tcl_Obj *name = InstanceName(interp, object);
        EkvarVarErrMsg(interp, "Called ", Tcl_GetString(objv[0]), " on '", Tcl_GetString(name),
                       "', but a batch of another instance holds its database.", nullptr);
        Tcl_DecrRefCount(name);
        StorageError(interp, "BUSY");
        return false;
    }
    return true;
}

/* The options of open after the file name: -exclusive and -timeout. */
int ParseOpenOptions(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], OpenOptions *options)
{
    static const char *const names[] = {"-exclusive", "-timeout", nullptr};
    for (int i = 0; i < objc; i++) {
        int index;
        if (Tcl_GetIndexFromObj(interp, objv[i], names, "option", 0, &index) != TCL_OK) {
            return StorageError(interp, "OPTION");
        }
        if (index == 0) {
            options->exclusive = true;
            continue;
        }
        if (i + 1 == objc) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("-timeout needs a number of milliseconds", -1));
            return StorageError(interp, "OPTION");
        }
        if (Tcl_GetIntFromObj(interp, objv[++i], &options->timeoutMs) != TCL_OK || options->timeoutMs < 0) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("-timeout needs a number of milliseconds, not \"%s\"",
                                                   Tcl_GetString(objv[i])));
            return StorageError(interp, "OPTION");
        }
    }
    return TCL_OK;
}

/* Why an open failed, when the reason is another handle. */
const char *OpenRefusal(int error, const OpenOptions &options)
{
    if (error != EWOULDBLOCK) {
        return "";
    }
    return options.exclusive ? ": another handle has the database open" : ": another handle holds the database exclusively";
}

/* ---- The methods ---------------------------------------------------- */

int OpenMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    StorageRecord *record;
    if (!CheckCall(cd, interp, objc, objv, {"open filename ?-exclusive? ?-timeout milliseconds?", 2, 5},
                   &record, false)) {
        return TCL_ERROR;
    }
    OpenOptions options;
    if (ParseOpenOptions(interp, objc - 2, objv + 2, &options) != TCL_OK) {
        return TCL_ERROR;
    }
    /* Asked first: a parent's policy runs scripts, which may open this
     * instance meanwhile. */
    Tcl_Obj *file;
    if (GrantedFileName(interp, objv[1], &file) != TCL_OK) {
        return TCL_ERROR;
    }
    EkvarObject *object = static_cast<EkvarObject *>(cd);
    record = RecordOf(object);
    Tcl_Obj *name = InstanceName(interp, object);
    int code = TCL_OK;
    int flags;
    Database *db;
    Tcl_Command command = Tcl_GetCommandFromObj(interp, name);
    if (record != nullptr) {
        EkvarVarErrMsg(interp, "Called open on '", Tcl_GetString(name),
                       "', but open database was not closed before.", nullptr);
        code = StorageError(interp, "OPEN");
    } else if ((db = OpenDatabase(interp, Tcl_GetString(file), options, &flags)) == nullptr) {
        const char *reason = Tcl_ErrnoId();
        EkvarVarErrMsg(interp, "Open on '", Tcl_GetString(name), "' failed with '", Tcl_GetString(objv[1]),
                       "'", OpenRefusal(errno, options), ".", nullptr);
        code = StorageError(interp, "OPEN", reason);
    } else {
        record = static_cast<StorageRecord *>(ckalloc(sizeof(StorageRecord)));
        *record = {flags, db, object, interp, command, {}};
        MakeAnswers(record);
        EkvarSetObjClientData(object, record);
        if (command != nullptr) {
            Tcl_TraceCommand(interp, Tcl_GetString(name), TCL_TRACE_DELETE, CloseOnDelete, record);
        }
    }
    Tcl_DecrRefCount(file);
    Tcl_DecrRefCount(name);
    return code;
}

int CloseMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    StorageRecord *record;
    if (!CheckCall(cd, interp, objc, objv, {"close", 1, 1, false}, &record)) {
        return TCL_ERROR;
    }
    if (record->command != nullptr) {
        StopTracing(record);
    }
    ForgetRecord(record);
    return TCL_OK;
}

int SetMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    StorageRecord *record;
    if (!CheckCall(cd, interp, objc, objv, {"set key ?value?", 2, 3}, &record)) {
        return TCL_ERROR;
    }
    StoredForm key(objv[1]);
    if (objc == 2) {
        Datum value = FetchKey(record->db, objv[1], key);
        if (value.bytes == nullptr) {
            EkvarVarErrMsg(interp, "no such variable '", Tcl_GetString(objv[1]), "'", nullptr);
            return StorageError(interp, "NOKEY", Tcl_GetString(objv[1]));
        }
        Tcl_SetObjResult(interp, StringOfStored(value));
        return TCL_OK;
    }
    if (key.datum().size == 1) {
        EkvarVarErrMsg(interp, "set of variable '' failed: the empty string cannot be a key, since "
                       "firstkey and nextkey answer it at the end of the keys.", nullptr);
        return StorageError(interp, "EMPTYKEY");
    }
    StoredForm value(objv[2]);
    int pairBytes = key.datum().size - 1 + value.datum().size - 1;
    if (pairBytes > MAX_STORED_STRINGS) {
        EkvarVarErrMsg(interp, "set of variable '", Tcl_GetString(objv[1]), "' failed: the pair is too large (",
                       Tcl_GetString(Tcl_ObjPrintf("%d", pairBytes)), " bytes of key and value together, at most ",
                       Tcl_GetString(Tcl_ObjPrintf("%d", MAX_STORED_STRINGS)), ").", nullptr);
        return StorageError(interp, "WRITE", "EINVAL");
    }
    if (DatabaseStore(record->db, key.datum(), value.datum(), STORE_REPLACE) != 0) {
        const char *reason = Tcl_ErrnoId();
        EkvarVarErrMsg(interp, "set of variable '", Tcl_GetString(objv[1]), "' failed.", nullptr);
        return StorageError(interp, "WRITE", reason);
    }
    DropOldForm(record->db, objv[1], key);
    Tcl_SetObjResult(interp, objv[2]);
    return TCL_OK;
}

int ExistsMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    StorageRecord *record;
    if (!CheckCall(cd, interp, objc, objv, {"exists variable", 2, 2}, &record)) {
        return TCL_ERROR;
    }
    StoredForm key(objv[1]);
    bool found = FetchKey(record->db, objv[1], key).bytes != nullptr;
    Tcl_SetObjResult(interp, record->answers[found]);
    return TCL_OK;
}

bool AppendKey(Datum key, void *list)
{
    Tcl_ListObjAppendElement(nullptr, static_cast<Tcl_Obj *>(list), StringOfStored(key));
    return true;
}

/* All keys in one operation: the list shows one state of the database,
 * whatever other handles do meanwhile.  A read error ends it early, as
 * the end of the keys does. */
int NamesMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    StorageRecord *record;
    if (!CheckCall(cd, interp, objc, objv, {"names", 1, 1}, &record)) {
        return TCL_ERROR;
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    DatabaseForEachKey(record->db, AppendKey, list);
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

int UnsetMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    StorageRecord *record;
    if (!CheckCall(cd, interp, objc, objv, {"unset key", 2, 2}, &record)) {
        return TCL_ERROR;
    }
    StoredForm key(objv[1]);
    if (DeleteKey(record->db, objv[1], key) != 0) {
        EkvarVarErrMsg(interp, "Tried to unset '", Tcl_GetString(objv[1]), "' but key does not exist.", nullptr);
        return StorageError(interp, "NOKEY", Tcl_GetString(objv[1]));
    }
    return TCL_OK;
}

/* The empty key (stored as one zero byte, or as nothing by programs that
 * end no key with a zero byte): set refuses it, but other programs'
 * files may hold it. */
bool IsEmptyKey(Datum key)
{
    return key.size == 0 || (key.size == 1 && key.bytes[0] == '\0');
}

/* The iteration's answer.  The empty string means the end, so the empty
 * key, which would end the iteration early, is passed over (names lists
 * it). */
int IterationResult(Tcl_Interp *interp, Database *db, Datum key)
{
    while (key.bytes != nullptr && IsEmptyKey(key)) {
        key = DatabaseNextKey(db);
    }
    if (key.bytes != nullptr) {
        Tcl_SetObjResult(interp, StringOfStored(key));
    }
    return TCL_OK;
}

int FirstKeyMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    StorageRecord *record;
    if (!CheckCall(cd, interp, objc, objv, {"firstkey", 1, 1}, &record)) {
        return TCL_ERROR;
    }
    return IterationResult(interp, record->db, DatabaseFirstKey(record->db));
}

int NextKeyMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    StorageRecord *record;
    if (!CheckCall(cd, interp, objc, objv, {"nextkey", 1, 1}, &record)) {
        return TCL_ERROR;
    }
    return IterationResult(interp, record->db, DatabaseNextKey(record->db));
}

/*
 * Runs a script in the caller's frame, as catch does, while the database
 * is held alone: the lock is taken once and operations inside work from
 * what the handle has cached.  The lock goes however the script ends,
 * also when it closes or deletes the instance (the record then has no
 * database any more).  The script's completion code is passed on.
 */
int BatchMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    StorageRecord *record;
    if (!CheckCall(cd, interp, objc, objv, {"batch script", 2, 2}, &record)) {
        return TCL_ERROR;
    }
    if (DatabaseBeginBatch(record->db) < 0) {
        const char *reason = Tcl_ErrnoId();
        Tcl_Obj *name = InstanceName(interp, static_cast<EkvarObject *>(cd));
        EkvarVarErrMsg(interp, "Batch on '", Tcl_GetString(name), "' failed: ", Tcl_ErrnoMsg(errno), ".", nullptr);
        Tcl_DecrRefCount(name);
        return StorageError(interp, "BATCH", reason);
    }
    Tcl_Preserve(record);
    int code = Tcl_EvalObjEx(interp, objv[1], 0);
    if (code == TCL_ERROR) {
        Tcl_AppendObjToErrorInfo(interp, Tcl_ObjPrintf("\n    (\"batch\" body line %d)", Tcl_GetErrorLine(interp)));
    }
    if (record->db != nullptr) {
        DatabaseEndBatch(record->db);
    }
    Tcl_Release(record);
    return code;
}

}  // namespace

void InstallMethods(Tcl_Interp *interp, EkvarClass *cl)
{
    LearnTclWideForm();
    static const struct {
        const char *name;
        Tcl_ObjCmdProc *proc;
    } methods[] = {
        {"open", OpenMethod},         {"close", CloseMethod}, {"set", SetMethod},
        {"exists", ExistsMethod},     {"names", NamesMethod}, {"unset", UnsetMethod},
        {"firstkey", FirstKeyMethod}, {"nextkey", NextKeyMethod}, {"batch", BatchMethod},
    };
    for (const auto &method : methods) {
        EkvarAddIMethod(interp, cl, method.name, method.proc, nullptr, nullptr);
    }
}

}  // namespace storage
