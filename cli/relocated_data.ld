/* The dynamic loader reads the program's dynamic section, and the first entries of its table of
   library calls, before it relocates the pages beside them. Each such read maps the pages around
   it read-only, and each of those pages the loader then writes takes a second fault that swaps in
   a private copy and flushes the TLB, the dearest kind of fault: 15-30 per start. With these two
   places kept apart from the pages the loader writes, by more than the kernel maps around one
   fault (64 KiB by default, 128 KiB seen on the machine this was measured on), each of those
   pages is first touched by the write: one plain fault a page. The gaps are zeros in the file
   that nothing reads; wider ones would only cost page tables. */
SECTIONS
{
  .norv.gap.before.dynamic : { BYTE(0); . += 0x3ffff; }
}
INSERT AFTER .data.rel.ro;
SECTIONS
{
  .norv.gap.after.dynamic : { BYTE(0); . += 0x3ffff; }
}
INSERT AFTER .dynamic;
SECTIONS
{
  .norv.gap.after.got.plt : { BYTE(0); . += 0x3ffff; }
}
INSERT AFTER .got.plt;
