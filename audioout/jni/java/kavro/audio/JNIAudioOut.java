// JNIAudioOut.java: the Java side of the KavroCommon40 audio output.
package kavro.audio;

/**
 * Audio output of the KavroCommon40 library for Java programs.
 *
 * <p>An audio-out object belongs to the thread that created it: each Java thread that calls
 * {@link #Create} gets an object of its own, and the final {@link #Destroy} must run on that
 * thread. Objects and driver tables cross into Java as {@code long} handles that Java code keeps
 * and passes back without looking inside; a handle of 0 makes every method do nothing (and
 * return 0 where it has a result), and so does any object handle that {@link #Create} did not give
 * out or a final {@link #Destroy} used up. On a 32-bit platform a {@code long} whose upper half is
 * not the sign of its lower half is no handle at all: such an object handle does nothing, and
 * {@link #SetDrivers} given such a table handle changes nothing and returns 0. The play methods
 * block until the sound has been played.
 */
public final class JNIAudioOut {
  static {
    System.loadLibrary("KavroCommon40");
  }

  private JNIAudioOut() {}

  /**
   * Returns the calling thread's audio-out object, making it on the first call; every call adds
   * one to the object's reference count.
   *
   * @return the object's handle
   */
  public static native long Create();

  /**
   * Takes one reference off the object; the last one releases it, together with its driver table.
   *
   * @param object the handle from {@link #Create}
   * @return the references left, or the release's result at the last one; 0 for a handle of 0
   */
  public static native int Destroy(long object);

  /**
   * Returns the version of the audio-out interface.
   *
   * @return 400
   */
  public static native int GetApiVersion();

  /**
   * Installs a copy of a native driver table, whose routines then stand in for the sound device,
   * or removes the installed table.
   *
   * @param object the handle from {@link #Create}
   * @param drivers the address of a driver table in native memory, or 0 to remove the table
   * @return the result of the new table's attach routine; 0 when it has none or on removal
   */
  public static native int SetDrivers(long object, long drivers);

  /**
   * Stores the handle of the object's own copy of its driver table in element 0 of the result.
   *
   * @param object the handle from {@link #Create}
   * @param result an array of at least one element; receives 0 when no table is installed
   */
  public static native void GetDrivers(long object, long[] result);

  /**
   * Opens a stream of samples on the object.
   *
   * @param object the handle from {@link #Create}
   * @param status element 0 receives the open status: 3000 with the default device routines,
   *     whether or not a device opened, or what an installed driver's open stored; left as it was
   *     for a handle of 0; may be null (the stream is opened all the same)
   * @param sampleRate samples per second
   * @param bytesPerSample 1 for 8-bit samples, 2 for 16-bit samples
   * @param formatTag the wave format tag, 1 for linear PCM
   */
  public static native void OpenStreaming(
      long object, int[] status, int sampleRate, int bytesPerSample, int formatTag);

  /**
   * Plays the first samples of the array on the open stream; the array is not changed.
   *
   * @param object the handle from {@link #Create}
   * @param samples the samples; a stream of 8-bit samples reads the array's bytes
   * @param count the number of samples; no more than the array holds are played
   */
  public static native void PlayStreaming(long object, short[] samples, int count);

  /**
   * Closes the open stream, after the device has played what it was given.
   *
   * @param object the handle from {@link #Create}
   * @return the result of the close step
   */
  public static native int CloseStreaming(long object);

  /**
   * Plays 16-bit samples in one call; the array is not changed.
   *
   * @param object the handle from {@link #Create}
   * @param samples the samples
   * @param count the number of samples; no more than the array holds are played
   * @param sampleRate samples per second
   */
  public static native void PlayRawData(long object, short[] samples, int count, int sampleRate);

  /**
   * Reads a speech file (RIFF WAVE, or raw 16-bit PCM named *.raw or *.pcm) and plays it.
   *
   * @param object the handle from {@link #Create}
   * @param path the file's path, or the name of a file registered in memory on this thread
   */
  public static native void PlayWave(long object, String path);
}
