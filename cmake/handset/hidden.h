/* Forced into every source of the handset image: everything, declarations
 * included, is local to the image, so data is reached PC-relative, not via a GOT. */
#pragma GCC visibility push(hidden)
