/* Writes through a null pointer: under Wine, such a program must end at once with a failure, with
 * no debugger or dialog waiting for an answer. */
#include <stdio.h>

int main(void) {
    volatile int *nowhere = NULL;
    puts("about to crash");
    fflush(stdout);
    *nowhere = 1;
    return 0;
}
