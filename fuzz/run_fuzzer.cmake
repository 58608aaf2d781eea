# Runs one fuzzer for a bounded time, from fresh seed files, in a working
# directory of its own:
#
#   cmake -DFUZZER=<fuzzer> -DSEED_MAKER=<make_seeds> -DSEEDS=catalogue|old
#         -DWORK=<dir> -DFINDINGS=<dir> -DSECONDS=<n> -P run_fuzzer.cmake
#
# Passes when libFuzzer ends without a finding.  A crash, sanitizer report,
# leak, hang (over 10 s on one input) or memory use over 1 GB fails, and the
# input that caused it is left in FINDINGS, named after the kind of failure.
foreach(v FUZZER SEED_MAKER SEEDS WORK FINDINGS SECONDS)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "run_fuzzer.cmake: -D${v}=... is missing")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/tmp ${FINDINGS})

execute_process(COMMAND ${SEED_MAKER} ${SEEDS} ${WORK}/corpus RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "the seed files could not be made (${made})")
endif()

# The fuzzer's scratch files go to a memory file system where there is one:
# every change to a catalogue file is synced, and syncs to a disk would make
# each input slow.
if(IS_DIRECTORY /dev/shm)
  string(RANDOM LENGTH 8 tag)
  set(scratch /dev/shm/olvd-fuzz-${tag})
  file(MAKE_DIRECTORY ${scratch})
else()
  set(scratch ${WORK}/tmp)
endif()
set(ENV{TMPDIR} ${scratch})

get_filename_component(name ${FUZZER} NAME)
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=1024 -print_final_stats=1
          -artifact_prefix=${FINDINGS}/${name}- ${WORK}/corpus
  WORKING_DIRECTORY ${WORK}
  RESULT_VARIABLE result)
file(REMOVE_RECURSE ${scratch})

if(NOT result EQUAL 0)
  file(GLOB found ${FINDINGS}/${name}-*)
  message(FATAL_ERROR "${name} found a failure (exit ${result}); the inputs that fail: ${found}\n"
                      "Run one again with: ${FUZZER} <input>")
endif()
