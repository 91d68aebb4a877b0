/* A host program built outside the project, against an installed tree
 * only: `cc external_host.c $(pkg-config --cflags --libs kadzv32)`, or
 * find_package(kadzv32) in CMake. With no connection open, the library
 * reports TRANSP_ERROR_CLOSED, an empty text and a zero flag. */
#include <kadzv32.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    char text[1024];
    int32_t remote = 7;
    int32_t status;

    memset(text, 'x', sizeof text);
    status = ZVGetConnectionInfo(text, &remote);
    if (status != TRANSP_ERROR_CLOSED || text[0] != '\0' || remote != 0) {
        fprintf(stderr, "external host: ZVGetConnectionInfo gave %d, flag %d\n", (int)status,
                (int)remote);
        return 1;
    }
    printf("external host: ZVGetConnectionInfo gave %d (TRANSP_ERROR_CLOSED)\n", (int)status);
    return 0;
}
