/* The engine library's interface for callers (libqvLocal.so; link with -lqvLocal).

   One exchange hands the engine a request document as text and reads the response document back:

     SetBuffer(NULL, 0);                 empty the exchange buffer
     SetBuffer(request, length);         hand over the request
     ok = Execute();                     the buffer now holds the response
     n = GetBuffer(NULL, 0, 0);          its length
     GetBuffer(dest, 1, n);              dest needs n + 1 bytes

   The buffer is one per process: one exchange must be complete before the next one starts anywhere
   in the process. A call that breaks the rule changes nothing and harms nothing: while Execute runs
   (in another thread, or from within the command it runs), Execute answers 0 at once, SetBuffer an
   answer other than its Count (0, or -1 for a Count of 0) and GetBuffer 0, and none of them reads
   or changes the buffer. Texts are 8-bit (Windows-1252) without NULs.
   The library keeps no pointer to the caller's memory after a call returns, and hands out none;
   no function raises or ends the process. */
#ifndef QV_LOCAL_H
#define QV_LOCAL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Appends the first Count characters of the text at Data (fewer when its NUL comes first, none
   when Count is negative) to the exchange buffer. Data NULL or Count 0 empties the buffer. A second
   request after an exchange lands after the response unless the buffer is emptied first. Answers
   Count as it was passed; 0 when the text could not be taken (no memory), the buffer then emptied. */
int32_t SetBuffer(const char* Data, int32_t Count);

/* Runs the request in the buffer and puts the response document in its place. Answers 1 when the
   command succeeded, 0 when it is unknown (the response is then "<Response/>" and CR LF), refused
   or failed; after an error the buffer still holds the request. */
uint8_t Execute(void);

/* With Dest NULL or Count <= 0: the length of the buffer, nothing copied. Otherwise copies up to
   Count characters from position Start, counting from 1, followed by a NUL (Dest needs one byte
   more than the characters copied), and answers the number of characters taken. Nothing is copied
   when Start lies before 1 (the answer is 0) or past the end (the answer is length - Start + 1, zero
   or negative). */
int32_t GetBuffer(char* Dest, int32_t Start, int32_t Count);

#ifdef __cplusplus
}
#endif

#endif /* QV_LOCAL_H */
