/*
 * Start-up of a console program on msvcrt.dll, in place of the Visual C++
 * runtime's: the arguments from __getmainargs, main's result to exit. Written
 * for building the kit's example without a Windows SDK.
 */
typedef struct
{
    int new_mode;
} vesk_startup_info;

__declspec(dllimport) int __getmainargs(
    int *argc, char ***argv, char ***env, int expand, vesk_startup_info *info);
__declspec(dllimport) void exit(int status);

int main(int argc, char **argv);

void mainCRTStartup(void)
{
    int argc = 0;
    char **argv = 0;
    char **env = 0;
    vesk_startup_info info;
    info.new_mode = 0;
    if (__getmainargs(&argc, &argv, &env, 0, &info) != 0)
        exit(255);
    exit(main(argc, argv));
}
