#!/bin/sh
# CPack strips the packaged program with this, as Debian's own packaging
# does: the symbols, and the compilers' notes that nothing at run time reads.
exec strip --remove-section=.comment --remove-section=.note --strip-unneeded "$@"
