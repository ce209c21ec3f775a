# The framework's registry and shell commands without the drivers: the
# sources that the framework tests and the shell-command fuzz target build
# in with a stand-in driver table.
QUENVAR_FRAMEWORK_SRCS = Quenvar_main.cpp Quenvar_availableInterface_api.cpp \
    Quenvar_iocShell.cpp Quenvar_driverLookup.cpp Quenvar_boardBinding.cpp
