// TestDriver.java: a native driver table that records what the audio-out object writes.
package kavro.audio.test;

/** A recording driver table from the test-only native library KavroJniTestDriver. */
final class TestDriver {
  static {
    System.loadLibrary("KavroJniTestDriver");
  }

  private TestDriver() {}

  /**
   * The address of the recording table: attach returns 7, open stores 4242, close returns 5,
   * detach is counted.
   */
  static native long table();

  /** Forgets everything recorded. */
  static native void reset();

  /** The bytes handed to write so far, in order. */
  static native byte[] written();

  /**
   * Calls of open, write and close so far, the bytes per sample given at the last open, and the
   * calls of detach.
   */
  static native int[] counts();

  /** The context that attach received. */
  static native long context();
}
