# Read by ctest after the discovered tests: the tests that take seconds each (more under the
# sanitizers) carry the label "slow" beside their folder's, so `ctest -LE slow` gives a quick run
# while a plain `ctest`, as tools/test.sh runs it, still runs them all.
macro(qv_slow folder)
  foreach(t ${ARGN})
    set_tests_properties("${t}" PROPERTIES LABELS "${folder};slow")
  endforeach()
endmacro()

qv_slow(common
  EncodeZlib.ShortTextsCannotInflateBeyondTheBound
  Words/TextFormRoundTrip.RandomTreesReadBackEqual/zm
  EncodeZlibOracle.PythonReadsOurTexts
  EncodeZlibOracle.WeReadPythonsStreams
  EncodeFormsOracle.JsonAgreesWithPython
  XmlDocBudget.CompressedValuesOfOneParseShareOneBudget
  XmlDocBudget.NodesOfOneParseAreBounded)
qv_slow(crypto
  Cipher.EveryCipherAgreesWithTheCommandLine
  X509CaBundle.ReadersAgreeWithOpenssl
  Asn1WriterTest.LongLengthsAreMinimal
  Asn1OpensslMadeTest.StreamedMessageComesBackInDefiniteForm
  RsaCore.WycheproofOaepDecryption
  Pkcs1.WycheproofVectors)
qv_slow(platform
  Locale.TablesMatchPythonCp1252)
qv_slow(clock
  ClockProgram.UnattendedRunAgainstARealTimeServerWritesItsResult
  ClockProgram.UnattendedRunSetsTheFixedClock
  ClockProgram.NobodyListeningGivesTheLocalTimeOnly
  ClockProgram.WithoutADisplayTheCloseRequestEndsTheRun
  ClockWindow.FixedSizeTitledByTheIdentifierAndAClickShowsTheResult
  ClockWindow.TheServicesStopEndsTheWindowAndStillWritesOutput
  ClockWindow.CloseRequestForAnotherProcessLeavesTheWindow
  ClockWindow.IdentifierOfTheCodePageIsTheTitle
  Rows/SntpOverUdp.OneExchangeWithALoopbackResponder/echo
  Rows/SntpOverUdp.OneExchangeWithALoopbackResponder/short
  Rows/SntpOverUdp.OneExchangeWithALoopbackResponder/silent
  Rows/SntpOverUdp.OneExchangeWithALoopbackResponder/reply_from_another_port_is_not_taken)
qv_slow(service
  ServiceProgram.KilledFiftyTimesItIsStartedFiftyTimesMoreEachWithANewIdentifier
  ServiceProgram.UnderADisplayTheCloseGoesToTheProgramsWindowAndNotToADecoy)
