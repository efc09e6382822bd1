/* audioout/jni/win32/jni_md.h: the machine part of jni.h for Windows, where the JDK's own copy
 * of this file is not at hand (the build machine's JDK is a Linux one). Native methods are
 * exported from the DLL and called with the JVM's stdcall convention (the same as cdecl on
 * 64-bit Windows). */
#ifndef KVR_WIN32_JNI_MD_H
#define KVR_WIN32_JNI_MD_H

/* The library's own DLL names its exports in its module-definition file (both forms of each
 * name on 32-bit), where dllexport would add a third, Name@<bytes>. */
#ifdef KVR_JNI_EXPORTS_FROM_DEF
#define JNIEXPORT
#else
#define JNIEXPORT __declspec(dllexport)
#endif
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef int jint;
typedef long long jlong;
typedef signed char jbyte;

#endif /* !KVR_WIN32_JNI_MD_H */
