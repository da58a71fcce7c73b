// The man page and the bash and zsh completions of lumaqc, written from the table of options that
// the parser and --help use, so the four never disagree.
#pragma once

#include <cstdio>

// lumaqc(1) in roff (man macros).
void writeManPage(FILE* out);

// A bash completion script: `complete -F _lumaqc lumaqc`.
void writeBashCompletion(FILE* out);

// A zsh completion function file (`_lumaqc`, for a directory on $fpath).
void writeZshCompletion(FILE* out);
