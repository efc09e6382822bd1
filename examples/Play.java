// examples/Play.java: plays speech files through the Java binding (silently where there is no
// sound device).
//
//   javac -cp /usr/share/java/KavroCommon40.jar -d build-play examples/Play.java
//   java -cp /usr/share/java/KavroCommon40.jar:build-play Play examples/hello.wav
//
// The jar loads libKavroCommon40.so through java.library.path (the Debian package's jni/ link is
// on it; for another prefix add -Djava.library.path=<prefix>/lib).
import java.io.File;
import kavro.audio.JNIAudioOut;

public class Play {
  public static void main(String[] args) {
    if (args.length == 0) {
      System.err.println("usage: java Play FILE...");
      System.exit(2);
    }
    // One audio-out object per thread: made here, released at the end on the same thread.
    long object = JNIAudioOut.Create();
    if (object == 0) {
      System.err.println("Play: no memory for the audio output");
      System.exit(1);
    }
    int status = 0;
    for (String path : args) {
      // PlayWave plays nothing for a file it cannot read, so the file is looked at first.
      if (!new File(path).isFile()) {
        System.err.println("Play: " + path + ": no such file");
        status = 1;
        continue;
      }
      System.out.println("Play: " + path);
      JNIAudioOut.PlayWave(object, path);  // returns once the file has been played
    }
    JNIAudioOut.Destroy(object);
    System.exit(status);
  }
}
