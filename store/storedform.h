/*
 * storedform.h --
 *
 *	The bytes that the files hold for the strings of Storage=Sdbm, keys
 *	and values alike: UTF-8 followed by a zero byte, with the character
 *	NUL as a zero byte and characters beyond the Basic Multilingual Plane
 *	in their standard four bytes, whatever Tcl keeps in its strings (Tcl
 *	8.6 keeps such a character as two surrogates of three bytes each, Tcl
 *	9 in four bytes).  Reading turns either form into the running Tcl's
 *	own, so files that Tcl 8.6 wrote before they were stored this way read
 *	as the same characters.
 */

#ifndef EKVAR_STORE_STOREDFORM_H
#define EKVAR_STORE_STOREDFORM_H

#include <tcl.h>
#include <tclcompat.h>

#include "pair.h"

namespace storage {

/* How characters beyond the Basic Multilingual Plane are written. */
enum class WideForm {
    FourBytes,        /* standard UTF-8 */
    SurrogatePairs    /* two surrogates of three bytes each (Tcl 8.6) */
};

/* Learns which form the running Tcl keeps in its strings; called once
 * when the library is loaded. */
void LearnTclWideForm();

/*
 * The stored form of a Tcl string, with wide characters in `wide`.  A
 * string with neither NUL nor wide characters is its own bytes with their
 * terminating zero, so nothing is copied.
 */
class StoredForm {
public:
    explicit StoredForm(Tcl_Obj *value, WideForm wide = WideForm::FourBytes);
    ~StoredForm();
    StoredForm(const StoredForm &) = delete;
    StoredForm &operator=(const StoredForm &) = delete;

    Datum datum() const { return datum_; }
    /* Whether the string holds characters beyond the Basic Multilingual
     * Plane, whose bytes differ between the two forms. */
    bool hasWide() const { return hasWide_; }

private:
    Tcl_DString buffer_;
    bool buffered_ = false;
    bool hasWide_ = false;
    Datum datum_;
};

/* The string a stored item denotes: its bytes without the last one, zero
 * bytes as Tcl's NUL, wide characters of either form in Tcl's own. */
Tcl_Obj *StringOfStored(Datum item);

}  // namespace storage

#endif /* EKVAR_STORE_STOREDFORM_H */
