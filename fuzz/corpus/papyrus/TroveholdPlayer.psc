ScriptName TroveholdPlayer extends Quest
{Natives of the Trovehold plug-in. It keeps the form lists of Trovehold.esp
in step with where the player's artifacts are.}

; Builds the artifact registry unless it is built; true once it is.
Bool Function Load() global native

; The number of artifacts in the registry; 0 until it is built.
Int Function GetArtifactCount() global native

; Rebuild the stored list from every storage container.
Function RescanStoredArtifacts() global native

; Rebuild the found list from the player and the followers; stored artifacts stay stored.
Function RescanFoundArtifacts() global native

; Add every artifact that is in no list to the new list.
Function RescanNewArtifacts() global native

; The storage container of the home the player is in, or None.
ObjectReference Function GetCellStorage() global native

; Make the current home's storage mirror the artifacts of the home.
Function SyncCellStorage() global native

; The player's teammates among the actors near the player.
Actor[] Function GetPlayerFollowers() global native

; The container whose menu is open, or None.
ObjectReference Function GetCurrentContainer() global native

; Let a container count as storage from now on.
Function RegisterPersistentStorage(ObjectReference akContainer) global native
