/*
 * kill_writes.h --
 *
 *	A stand-in for the C library's pwrite, which the storage engine calls,
 *	that counts write calls or kills the process just before one: the
 *	kill test and the kill campaign both stop writers at chosen writes.
 *	Link kill_writes.cpp into a program to use it.
 */

#ifndef EKVAR_KILL_WRITES_H
#define EKVAR_KILL_WRITES_H

/* Write calls left before the process kills itself (SIGKILL); 0: never. */
extern long writesBeforeKill;
/* Write calls made while counting (writesBeforeKill < 0). */
extern long writesCounted;

#endif /* EKVAR_KILL_WRITES_H */
