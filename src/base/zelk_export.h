/* Marks the functions that the module exports; everything else in the module
 * is built with hidden visibility. */
#ifndef ZELK_EXPORT_H
#define ZELK_EXPORT_H

#define ZELK_EXPORT __attribute__((visibility("default")))

#endif
