/* What the registry asks the board-access library when it binds a module
 * to a board module: whether the board runs the module's firmware build,
 * why a binding failed, and which modules use which board. */
#ifndef QUENVAR_BOARD_BINDING_H
#define QUENVAR_BOARD_BINDING_H

#include <string>

/* Why the board module of that name must not be bound to a module of
 * firmwareType: "" when it may, or when the board cannot tell its build. */
std::string QNV_boardMismatch(const char *boardModuleName, const char *firmwareType);

/* The cause of a binding to boardModuleName that the driver refused. */
std::string QNV_bindingFailure(const char *boardModuleName);

/* Tells the board modules that moduleName left the board named before and
 * is bound to the one named after ("" for none). */
void QNV_noteBinding(const char *moduleName, const char *before, const char *after);

#endif /* QUENVAR_BOARD_BINDING_H */
