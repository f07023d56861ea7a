/* The maker's audio-file library for tests: every entry point but "Readd";
   logs one message through the callback it is given. */
typedef void (*LogCallback)(const char*, int);

void Open(void) {}
void Close(void) {}
void Seek(void) {}
void Reads(void) {}
void Readi(void) {}
void Readf(void) {}
void GetFormatInfo(void) {}
void SetLogCallback(LogCallback callback)
{
    callback("stand-in ready", 0);
    callback("ignored", 1);
}
