/* A caller of the engine library written from its header alone: sends the request given as its
   argument, prints the response and answers 0 when Execute answered true. */
#include <qvLocal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  SetBuffer(NULL, 0);
  const int32_t length = (int32_t)strlen(argv[1]);
  if (SetBuffer(argv[1], length) != length) return 2;
  const int ok = Execute();
  const int32_t n = GetBuffer(NULL, 0, 0);
  char* response = calloc((size_t)n + 1, 1); /* the NUL after the text */
  if (!response || GetBuffer(response, 1, n) != n) return 2;
  fputs(response, stdout);
  free(response);
  return ok ? 0 : 1;
}
