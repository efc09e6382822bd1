// JNIAudioOutTest.java: drives the native methods of JNIAudioOut from a real JVM.
package kavro.audio.test;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import kavro.audio.JNIAudioOut;

/** Runs every check and exits with 1 when any of them failed. */
public final class JNIAudioOutTest {
  private static int failures = 0;

  private JNIAudioOutTest() {}

  private static void check(boolean ok, String what) {
    if (!ok) {
      failures++;
      System.out.println("FAILED: " + what);
    }
  }

  private static void checkEquals(long expected, long actual, String what) {
    check(expected == actual, what + ": expected " + expected + ", got " + actual);
  }

  /** The bytes of the samples as the native side sees them. */
  private static byte[] nativeBytes(short[] samples, int count) {
    ByteBuffer buffer = ByteBuffer.allocate(2 * count).order(ByteOrder.nativeOrder());
    for (int i = 0; i < count; i++) buffer.putShort(samples[i]);
    return buffer.array();
  }

  private static short[] ramp(int n) {
    short[] s = new short[n];
    for (int i = 0; i < n; i++) s[i] = (short) (i * 37 - 30000);
    return s;
  }

  private static void objectLifetime() throws InterruptedException {
    long first = JNIAudioOut.Create();
    long second = JNIAudioOut.Create();
    check(first != 0, "Create gives an object");
    checkEquals(first, second, "Create twice on one thread gives the same handle");
    long[] other = new long[1];
    Thread thread = new Thread(() -> {
      other[0] = JNIAudioOut.Create();
      JNIAudioOut.Destroy(other[0]);
    });
    thread.start();
    thread.join();
    check(other[0] != 0 && other[0] != first, "another thread gets an object of its own");
    checkEquals(1, JNIAudioOut.Destroy(first), "the first Destroy leaves one reference");
    JNIAudioOut.Destroy(first);  // the final release
    checkEquals(0, JNIAudioOut.Destroy(0), "Destroy of a zero handle");
    checkEquals(400, JNIAudioOut.GetApiVersion(), "GetApiVersion");
  }

  /** The final Destroy releases the object: an installed table's detach runs then, not before. */
  private static void finalRelease() {
    long object = JNIAudioOut.Create();
    checkEquals(object, JNIAudioOut.Create(), "Create twice gives the same handle");
    JNIAudioOut.SetDrivers(object, TestDriver.table());
    TestDriver.reset();
    checkEquals(1, JNIAudioOut.Destroy(object), "the first Destroy gives 1");
    checkEquals(0, TestDriver.counts()[4], "... and keeps the object");
    JNIAudioOut.Destroy(object);
    checkEquals(1, TestDriver.counts()[4], "the second Destroy releases it (detach runs once)");
  }

  private static void defaultRoutines() {
    long object = JNIAudioOut.Create();
    long[] drivers = {-5};
    JNIAudioOut.GetDrivers(object, drivers);
    checkEquals(0, drivers[0], "GetDrivers on a fresh object");
    for (int before : new int[] {0, -1, 12345}) {
      int[] status = {before};
      JNIAudioOut.OpenStreaming(object, status, 8000, 2, 1);
      checkEquals(3000, status[0], "OpenStreaming status after " + before);
      JNIAudioOut.CloseStreaming(object);
    }
    int[] untouched = {77};
    JNIAudioOut.OpenStreaming(0, untouched, 8000, 2, 1);
    checkEquals(77, untouched[0], "OpenStreaming with a zero handle leaves the status");
    checkEquals(0, JNIAudioOut.CloseStreaming(0), "CloseStreaming with a zero handle");
    JNIAudioOut.Destroy(object);
  }

  private static void streamed(long object, int bytesPerSample, short[] samples, int count,
      byte[] expected, String what) {
    TestDriver.reset();
    short[] copy = samples == null ? null : samples.clone();
    int[] status = {0};
    JNIAudioOut.OpenStreaming(object, status, 16000, bytesPerSample, 1);
    checkEquals(4242, status[0], what + ": the driver's open status reaches Java");
    JNIAudioOut.PlayStreaming(object, samples, count);
    checkEquals(5, JNIAudioOut.CloseStreaming(object), what + ": CloseStreaming gives close's");
    check(Arrays.equals(expected, TestDriver.written()), what + ": write receives the samples");
    check(Arrays.equals(copy, samples), what + ": the array is unchanged");
  }

  private static void recordingDriver() throws IOException {
    long object = JNIAudioOut.Create();
    long table = TestDriver.table();
    checkEquals(7, JNIAudioOut.SetDrivers(object, table), "SetDrivers gives attach's result");
    checkEquals(object, TestDriver.context(), "attach receives the object as its context");
    long[] drivers = {0};
    JNIAudioOut.GetDrivers(object, drivers);
    check(drivers[0] != 0 && drivers[0] != table, "GetDrivers gives the library's own copy");

    short[] long16 = ramp(12000);  // past the pre-buffer: streamed block by block
    streamed(object, 2, long16, long16.length, nativeBytes(long16, long16.length), "16-bit");
    short[] short16 = ramp(100);  // gathered in the pre-buffer, handed on at the close
    streamed(object, 2, short16, 1000, nativeBytes(short16, 100), "count beyond the array");
    streamed(object, 2, short16, 40, nativeBytes(short16, 40), "count within the array");
    streamed(object, 1, short16, 1000, nativeBytes(short16, 100), "8-bit reads only its bytes");
    streamed(object, 1, short16, 7, Arrays.copyOf(nativeBytes(short16, 100), 7), "8-bit count");
    streamed(object, 2, short16, -3, new byte[0], "negative count");
    streamed(object, 2, null, 10, new byte[0], "null array");

    for (int count : new int[] {100, 5000, 30, 0, -3}) {
      TestDriver.reset();
      short[] raw = ramp(100);
      short[] copy = raw.clone();
      JNIAudioOut.PlayRawData(object, raw, count, 8000);
      int played = Math.max(0, Math.min(count, raw.length));
      check(Arrays.equals(nativeBytes(raw, played), TestDriver.written()),
          "PlayRawData count " + count + " plays " + played + " of the array's samples");
      check(Arrays.equals(copy, raw), "PlayRawData leaves the array unchanged");
    }

    short[] speech = ramp(300);
    Path wav = Files.createTempFile("kavro-jni-", ".wav");
    try {
      Files.write(wav, riffWave(speech, 11025));
      TestDriver.reset();
      JNIAudioOut.PlayWave(object, wav.toString());
      check(Arrays.equals(nativeBytes(speech, speech.length), TestDriver.written()),
          "PlayWave plays the file's samples");
    } finally {
      Files.deleteIfExists(wav);
    }
    TestDriver.reset();
    JNIAudioOut.PlayWave(object, null);
    JNIAudioOut.PlayWave(object, "");
    checkEquals(0, TestDriver.counts()[0], "PlayWave of a null or empty path opens nothing");

    TestDriver.reset();
    JNIAudioOut.OpenStreaming(object, null, 8000, 2, 1);
    checkEquals(1, TestDriver.counts()[0], "OpenStreaming without a status array still opens");
    JNIAudioOut.CloseStreaming(object);

    TestDriver.reset();
    boolean raised = false;
    try {
      JNIAudioOut.OpenStreaming(object, new int[0], 8000, 2, 1);
    } catch (ArrayIndexOutOfBoundsException e) {
      raised = true;
    }
    check(raised, "OpenStreaming with an empty status array raises");
    checkEquals(0, TestDriver.counts()[0], "... and opens nothing");

    raised = false;
    try {
      JNIAudioOut.GetDrivers(object, new long[0]);
    } catch (ArrayIndexOutOfBoundsException e) {
      raised = true;
    }
    check(raised, "GetDrivers with an empty result array raises");
    TestDriver.reset();
    JNIAudioOut.PlayRawData(object, null, 10, 8000);
    JNIAudioOut.PlayRawData(object, new short[0], 10, 8000);
    checkEquals(0, TestDriver.written().length, "PlayRawData of a null or empty array plays nothing");

    JNIAudioOut.SetDrivers(object, 0);
    JNIAudioOut.GetDrivers(object, drivers);
    checkEquals(0, drivers[0], "GetDrivers after the table is removed");
    JNIAudioOut.Destroy(object);
  }

  /** Every method with the handle does nothing: no driver routine runs, results are neutral. */
  private static void checkInert(long handle, Path wav, String what) {
    TestDriver.reset();
    checkEquals(0, JNIAudioOut.SetDrivers(handle, TestDriver.table()), what + ": SetDrivers");
    long[] drivers = {-5};
    JNIAudioOut.GetDrivers(handle, drivers);
    checkEquals(0, drivers[0], what + ": GetDrivers");
    int[] status = {77};
    JNIAudioOut.OpenStreaming(handle, status, 8000, 2, 1);
    checkEquals(77, status[0], what + ": OpenStreaming leaves the status");
    JNIAudioOut.PlayStreaming(handle, ramp(100), 100);
    checkEquals(0, JNIAudioOut.CloseStreaming(handle), what + ": CloseStreaming");
    JNIAudioOut.PlayRawData(handle, ramp(100), 100, 8000);
    JNIAudioOut.PlayWave(handle, wav.toString());
    checkEquals(0, JNIAudioOut.Destroy(handle), what + ": Destroy");
    int[] counts = TestDriver.counts();
    check(counts[0] == 0 && counts[1] == 0 && counts[2] == 0 && counts[4] == 0,
        what + ": no driver routine ran");
    checkEquals(0, TestDriver.context(), what + ": attach did not run");
  }

  /** Handles that Create never gave out, and one that its final Destroy used up. */
  private static void hostileHandles() throws IOException {
    Path wav = Files.createTempFile("kavro-jni-", ".wav");
    try {
      Files.write(wav, riffWave(ramp(50), 8000));
      long live = JNIAudioOut.Create();
      for (long bogus : new long[] {0x1234L, -1L, Long.MIN_VALUE, live + 8}) {
        checkInert(bogus, wav, "bogus handle " + bogus);
      }
      JNIAudioOut.SetDrivers(live, TestDriver.table());
      TestDriver.reset();
      JNIAudioOut.PlayWave(live, wav.toString());
      checkEquals(100, TestDriver.written().length, "the live handle still plays");
      JNIAudioOut.Destroy(live);
      checkEquals(1, TestDriver.counts()[4], "the final Destroy detaches");
      checkInert(live, wav, "used-up handle");
    } finally {
      Files.deleteIfExists(wav);
    }
  }

  /** A file name beyond the Basic Multilingual Plane reaches the file system as UTF-8. */
  private static void nonBmpPath() throws IOException {
    Path dir = Files.createTempDirectory("kavro-jni-");
    String name = "voix-\uD83D\uDE00-\u00e9.wav";  // U+1F600 as a surrogate pair, and U+00E9
    Path wav = dir.resolve(name);
    try {
      short[] speech = ramp(200);
      Files.write(wav, riffWave(speech, 16000));
      long object = JNIAudioOut.Create();
      JNIAudioOut.SetDrivers(object, TestDriver.table());
      TestDriver.reset();
      JNIAudioOut.PlayWave(object, wav.toString());
      check(Arrays.equals(nativeBytes(speech, speech.length), TestDriver.written()),
          "PlayWave opens a path with a character beyond U+FFFF");
      TestDriver.reset();
      JNIAudioOut.PlayWave(object, dir.toString() + "/voix-\uD83D-\u00e9.wav");
      checkEquals(0, TestDriver.counts()[0], "a path with an unpaired surrogate opens nothing");
      JNIAudioOut.Destroy(object);
    } finally {
      Files.deleteIfExists(wav);
      Files.deleteIfExists(dir);
    }
  }

  /** A 16-bit mono RIFF WAVE file. */
  private static byte[] riffWave(short[] samples, int rate) {
    ByteBuffer b = ByteBuffer.allocate(44 + 2 * samples.length).order(ByteOrder.LITTLE_ENDIAN);
    b.put("RIFF".getBytes()).putInt(36 + 2 * samples.length).put("WAVEfmt ".getBytes());
    b.putInt(16).putShort((short) 1).putShort((short) 1).putInt(rate).putInt(2 * rate);
    b.putShort((short) 2).putShort((short) 16).put("data".getBytes()).putInt(2 * samples.length);
    for (short s : samples) b.putShort(s);
    return b.array();
  }

  public static void main(String[] args) throws Exception {
    objectLifetime();
    finalRelease();
    defaultRoutines();
    recordingDriver();
    hostileHandles();
    nonBmpPath();
    if (failures != 0) {
      System.out.println(failures + " check(s) failed");
      System.exit(1);
    }
    System.out.println("all checks passed");
  }
}
