/* The harness on the emulated board: vectors at 0, everything in the first
 * 4 MiB of SRAM, the stack at its top; images are loaded at 0x20000000 on. */
ENTRY(harness_reset)
SECTIONS
{
  . = 0;
  .vectors : { KEEP(*(.vectors)) }
  .text : { *(.text .text.*) *(.rodata .rodata.*) }
  .data : ALIGN(4) { *(.data .data.*) }
  .bss (NOLOAD) : ALIGN(8) { __bss_start = .; *(.bss .bss.* COMMON) . = ALIGN(4); __bss_end = .; }
  __stack_top = 0x00400000;
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note.*) }
}
