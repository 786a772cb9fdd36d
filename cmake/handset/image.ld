/* The handset image: one position-independent block linked at 0, code first,
 * then constant data, then data and zero-filled data. The loader copies it to
 * any word-aligned address, zero-fills .bss and calls AEEMod_Load; the image
 * carries no relocations, so nothing in it is patched. */
ENTRY(AEEMod_Load)

SECTIONS
{
  /* 0, or another base for the copy that shows nothing depends on it. */
  . = DEFINED(__image_base) ? __image_base : 0;
  .text : ALIGN(4) { *(.text .text.*) }
  .rodata : ALIGN(4) { *(.rodata .rodata.*) }
  .data : ALIGN(4) { *(.data .data.*) }
  .bss : ALIGN(4) { *(.bss .bss.* COMMON) }
  /* Anything a loader would have to patch or resolve makes the link fail. */
  .got : { *(.got .got.*) }
  .rel.dyn : { *(.rel.* .rela.*) }
  ASSERT(SIZEOF(.got) == 0, "the image needs a GOT: some data is reached through it")
  ASSERT(SIZEOF(.rel.dyn) == 0, "the image has relocations")
  /* Kept, or --gc-sections drops them unseen and the assertion never fires. */
  .init_array : { KEEP(*(.init_array* .fini_array* .ctors* .dtors*)) }
  ASSERT(SIZEOF(.init_array) == 0, "the image has static constructors: nothing would run them")
  /* No unwinding: module code is built without exceptions. */
  /DISCARD/ : { *(.comment) *(.note.*) *(.ARM.exidx*) *(.ARM.extab*) }
}
