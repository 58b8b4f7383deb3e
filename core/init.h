/*
 * init.h --
 *
 *	Start-up: the script of the predefined classes and methods, which
 *	Ekvar_Init runs once the built-in commands exist.
 */

#ifndef EKVAR_INIT_H
#define EKVAR_INIT_H

/* Compiled into the library from library/predefined.tcl. */
extern "C" const char ekvarPredefinedScript[];

#endif /* EKVAR_INIT_H */
