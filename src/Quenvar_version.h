/* The version of libQuenvar: what an IOC reports at start-up and in
 * "dbior drvQuenvar", and what CHANGELOG.md describes. */
#ifndef QUENVAR_VERSION_H
#define QUENVAR_VERSION_H

#define QUENVAR_VERSION_MAJOR 0
#define QUENVAR_VERSION_MINOR 5
#define QUENVAR_VERSION_PATCH 0
#define QUENVAR_VERSION "0.5.0"

/* For a comparison at compile time:
 * #if QUENVAR_VERSION_NUMBER >= QUENVAR_VERSION_OF(0, 3, 0) */
#define QUENVAR_VERSION_OF(major, minor, patch) (((major) << 16) | ((minor) << 8) | (patch))
#define QUENVAR_VERSION_NUMBER \
    QUENVAR_VERSION_OF(QUENVAR_VERSION_MAJOR, QUENVAR_VERSION_MINOR, QUENVAR_VERSION_PATCH)

#endif /* QUENVAR_VERSION_H */
