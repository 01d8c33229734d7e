/* Starts a program and prints "PID MILLISECONDS" once a top-level window whose name contains the given
 * text is mapped: the time from exec to the window on the X server. The program keeps running.
 *   usage: kvt_exec_to_mapped NAME-PART PROGRAM [ARGUMENTS...] */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

static double secondsSince(const struct timespec* start) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)(now.tv_sec - start->tv_sec) + (double)(now.tv_nsec - start->tv_nsec) / 1e9;
}

static int nameMatches(Display* display, Window window, const char* part) {
    char* name = NULL;
    int found = 0;
    if (XFetchName(display, window, &name) && name != NULL) {
        found = strstr(name, part) != NULL;
        XFree(name);
    }
    return found;
}

static int ignoreErrors(Display* display, XErrorEvent* error) {
    (void)display;
    (void)error;
    return 0; /* a window may be gone before its name is read */
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s NAME-PART PROGRAM [ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "%s: cannot open the display\n", argv[0]);
        return 2;
    }
    XSetErrorHandler(ignoreErrors);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t child = fork();
    if (child < 0) {
        perror("fork");
        return 2;
    }
    if (child == 0) {
        close(ConnectionNumber(display));
        /* Whoever reads this tool's answer must not wait for the program to end. */
        dup2(STDERR_FILENO, STDOUT_FILENO);
        execvp(argv[2], argv + 2);
        fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], argv[2], strerror(errno));
        _exit(127);
    }
    const int fd = ConnectionNumber(display);
    while (secondsSince(&start) < 60.0) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && nameMatches(display, event.xmap.window, argv[1])) {
                printf("%d %.1f\n", (int)child, secondsSince(&start) * 1000.0);
                return 0;
            }
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        struct timeval wait = {0, 100000};
        select(fd + 1, &readable, NULL, NULL, &wait);
    }
    fprintf(stderr, "%s: no window named *%s* within 60 s\n", argv[0], argv[1]);
    printf("%d -1\n", (int)child);
    return 1;
}
