/*
 * storage.h --
 *
 *	The Tcl class Storage=Sdbm: its instances keep string pairs in an sdbm
 *	database (sdbm.h).  An instance with an open database holds a storage
 *	record as its object client data; the record goes when the database
 *	is closed, by the method close or by the deletion of the instance.
 *	The library reaches the object system only through its stub table.
 */

#ifndef EKVAR_STORE_STORAGE_H
#define EKVAR_STORE_STORAGE_H

#include <ekvar.h>
#include <tclcompat.h>

struct Database;

namespace storage {

/* The open database of an instance. */
struct StorageRecord {
    int openFlags;
    Database *db;
    EkvarObject *object;
    Tcl_Interp *interp;
    Tcl_Command command;   /* the instance's command, which carries the
                            * delete trace that closes the database */
    Tcl_Obj *answers[2];   /* the results 0 and 1 of exists */
};

/* Installs the methods on the class. */
void InstallMethods(Tcl_Interp *interp, EkvarClass *cl);

/* Safe interpreters (policy.cpp).  An interpreter that is not safe is
 * always granted and its names are its files. */
bool StorageGranted(Tcl_Interp *interp);
/* Leaves the error that says `what` needs the parent's grant. */
int RefuseUngranted(Tcl_Interp *interp, const char *what);
/* The file to open for the database name, as the granting parents answer
 * it, with a reference of its own; or TCL_ERROR with their refusal. */
int GrantedFileName(Tcl_Interp *interp, Tcl_Obj *name, Tcl_Obj **granted);

}  // namespace storage

#endif /* EKVAR_STORE_STORAGE_H */
