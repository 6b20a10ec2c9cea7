// sent_storages.h - the names sent jobs are set aside under until they are
// removed, and the start-up sweep that finishes what a kill left of a
// discard (job_discarder.h).
//
// When the server has accepted a job's message, the discarder moves the
// job's storage "<job>.d" (job_storage.h) and then the job file into a
// folder of the MTA's own beside the job, "mtasent.<x>.d" (a name form
// neither the fax server nor anyone but this MTA makes), and later removes
// that folder with what it holds. One such folder takes a whole batch of
// sent jobs (BatchSetAsideOf, "mtasent.batch.<x>.d"); earlier versions
// made one per job, "mtasent.<job>.d", which the sweep still knows. An entry "<job>.d" or
// "<job>.sfm" inside a set-aside folder, and for the per-job form the
// folder's own name, mark the job "<job>.sfm" as sent. Whatever of this a
// kill cut shows at the next start as such a folder:
//   with a job it marks beside it         the job was accepted: the job file
//                                         goes, the folder is flushed, then
//                                         the set-aside folder (and a
//                                         per-job folder's storage "<job>.d"
//                                         still under its own name) go; the
//                                         job is never sent again and never
//                                         sent without its files
//   alone                                 it goes
// An entry of that form that is not a folder of the MTA's own user (a link,
// a file, someone else's folder) is left, logged once per `told`, and never
// followed; so is one that is the storage of a job of its own name
// ("mtasent.<x>.sfm" beside it). A set-aside folder that cannot be listed
// is left (logged): what it marks is not known.
#pragma once

#include <set>
#include <string>

// kSentStoragePrefix - what begins the name of a sent job's set-aside
// storage folder.
inline constexpr char kSentStoragePrefix[] = "mtasent.";

// kBatchStem - what begins the part after kSentStoragePrefix of a batch's
// set-aside folder: its own name marks no job.
inline constexpr char kBatchStem[] = "batch.";

// BatchSetAsideOf - a new name for a batch's set-aside folder in `folder`:
// "<folder>/mtasent.batch.<32 random hex digits>.d" (random_hex.h), which
// no other account can guess and take first. Empty, the last error set,
// when no random digits can be had.
std::string BatchSetAsideOf(const std::string &folder);

// RemoveSentTree - remove the tree `path`, a sent job's set-aside folder or
// its storage under its own name, by descriptors (RemoveTree). True when
// nothing of it is left. A tree that cannot be removed whole for what it
// holds (folders deeper than the file layer goes down, another file system,
// a folder this MTA may not empty) is no fault of the machine and would
// fail the same way at every try: it is renamed "<path>.bad", a name no
// sweep takes, and logged once; when even that cannot be done it is left,
// logged once per `told`. Any other failure (no descriptors, an I/O error)
// is logged, and a later sweep tries again. False, errno set, when the tree
// stays.
bool RemoveSentTree(const std::string &path, std::set<std::string> &told);

// RemoveSentLeftOvers - the sweep above over `folder` (the in or the
// undeliverable folder), to run while no job of it is being sent. Returns
// the names ("<job>.sfm") of the accepted jobs whose file could not be
// removed (logged): they must not be read or sent, and are finished by a
// later sweep. A folder that cannot be flushed keeps those set-aside
// folders whose job was just removed (logged): a later sweep removes them.
std::set<std::string> RemoveSentLeftOvers(const std::string &folder, std::set<std::string> &told);
